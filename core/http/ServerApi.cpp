/*
 * Holds the API paths as global pointers and joins them with a host into complete URLs. A caller
 * picks a path, directly or through SpacePaths, and passes it with the host and the HTTPS flag to
 * one of three builders. Two of them write into the caller's buffer through Write, which gives the
 * whole URL or an empty text; the third returns a string. The builders differ in how they treat a
 * host that already names its scheme and in whether they add "/v1". They add no slash between host
 * and path, so a path has to begin with one.
 */
#include "http/ServerApi.h"

namespace server_api {

// The characters are const but the pointers are not, so a path can be replaced at run time.
// SpacePaths therefore stores the address of a pointer and reads it in For(); code that copies the
// pointer early would keep the old path.
const char* web_sit_api = "/account/sso/";
const char* forget_password_api = "/account/forget";
const char* domain_info_api = "/org/domain/info";
const char* space_info_api = "/v1/org/staff/space/info";
const char* account_login_api = "/v1/account/login";
const char* account_info_api = "/v1/account/info";
const char* staff_info_api = "/v1/org/staff/info";
const char* account_detail = "/v1/org/domain/config/detail";
const char* account_refresh_token_api = "/v1/account/auth/refresh_token";
const char* info_dept_all_api = "/v1/org/dept/all";
const char* info_dept_list_api = "/v1/org/dept/list";
const char* account_password_set = "/v1/account/password/set";
const char* info_public_root_dir_limit = "/v1/org/domain/share/root/xstaff/restriction/detail";
const char* account_auth_check = "/v1/account/dual/factor/polling/auth/check";
const char* account_auth_qrcode = "/v1/account/dual/factor/auth/qrcode/scene/id";
const char* platform_config_api = "/platform/config";
const char* info_server_info_api = "/v2/server/info";
const char* ancestor_list_api = "/v1/cairn/ancestor/list";
const char* file_match_api = "/v1/cairn/level/match";
const char* subscribe_msg_api = "/v1/cairn/subscribe";
const char* unsubscribe_msg_api = "/v1/cairn/unsubscribe";
const char* info_cairn_history_list_api = "/v1/cairn/file/history/list";
const char* cairn_history_comment_api = "/v1/cairn/file/history/remark";
const char* searc_file_in_folder = "/v1/cairn/level/search";
const char* file_lock_api = "/v1/cairn/lock";
const char* file_lock_status_api = "/v1/cairn/lock/status";
const char* cairn_global_context_search = "/v2/cairn/global/search";
const char* info_cairn_info_api = "/v1/cairn/info";
// In the listing groups from here to the personal pages, the plain name holds the v2 path, "_v1"
// the v1 path and "_continue" the v2 path with "/continue" at its end. Keep the three in step when
// one of them changes.
const char* info_cairn_share_root_list_api_v1 = "/v1/cairn/dir/share/root/list";
const char* info_cairn_share_root_list_api = "/v2/cairn/dir/share/root/list";
const char* info_cairn_share_root_list_api_continue = "/v2/cairn/dir/share/root/list/continue";
const char* info_cairn_share_child_list_api_v1 = "/v1/cairn/dir/share/page/list";
const char* info_cairn_share_child_list_api = "/v2/cairn/dir/share/page/list";
const char* info_cairn_share_child_list_api_continue = "/v2/cairn/dir/share/page/list/continue";
// The personal space is called "cage" in the paths, while the names here say personal, person or
// private. Search for both words when looking for the counterpart of a share path.
const char* info_cairn_personal_page_list_api_v1 = "/v1/cairn/dir/cage/page/list";
const char* info_cairn_personal_page_list_api = "/v2/cairn/dir/cage/page/list";
const char* info_cairn_personal_page_list_api_continue = "/v2/cairn/dir/cage/page/list/continue";
const char* info_cairn_recycle_page_list_api = "/cairn/dir/archive/page/list";
const char* info_cairn_dir_share_role_list_api = "/v1/cairn/dir/share/role/list";
const char* snapshot_page_list = "/v1/cairn/snapshot/page/list";
const char* cairn_dir_share_dir_list_api = "/v1/cairn/dir/share/dir/list";
const char* cairn_dir_cage_dir_list_api = "/v1/cairn/dir/cage/dir/list";
const char* sub_share_file_page_list_api = "/v2/cairn/dir/share/file/page/list";
const char* sub_private_file_page_list_api = "/v2/cairn/dir/cage/file/page/list";
const char* sub_share_file_page_list_api_continue = "/v2/cairn/dir/share/file/page/list/continue";
const char* sub_private_file_page_list_api_continue = "/v2/cairn/dir/cage/file/page/list/continue";
const char* sub_share_file_page_list_api_v1 = "/v1/cairn/dir/share/file/page/list";
const char* sub_private_file_page_list_api_v1 = "/v1/cairn/dir/cage/file/page/list";
// What the names call recycle delete is the "archive" operation in the paths. The batch forms
// below have a v2 path, a v2 path ending in "/check" and a v1 path for each of the two spaces.
const char* cairn_share_recycle_delete_api = "/v1/cairn/share/archive";
const char* cairn_personal_recycle_delete_api = "/v1/cairn/cage/archive";
const char* cairn_share_recycle_batch_delete_api = "/v2/cairn/share/batch/archive";
const char* cairn_share_recycle_batch_check_delete_api = "/v2/cairn/share/batch/archive/check";
const char* cairn_share_recycle_batch_delete_api_v1 = "/v1/cairn/share/batch/archive";
const char* cairn_personal_recycle_batch_delete_api = "/v2/cairn/cage/batch/archive";
const char* cairn_personal_recycle_batch_check_delete_api = "/v2/cairn/cage/batch/archive/check";
const char* cairn_personal_recycle_batch_delete_api_v1 = "/v1/cairn/cage/batch/archive";
// Share and personal paths of one operation form a pair for SpacePaths. With the addresses of
// cairn_share_rename_api and cairn_personal_rename_api, For(true) gives "/v1/cairn/share/rename"
// and For(false) gives "/v1/cairn/cage/rename".
const char* cairn_share_rename_api = "/v1/cairn/share/rename";
const char* cairn_personal_rename_api = "/v1/cairn/cage/rename";
const char* cairn_move_in_personal_api = "/v1/cairn/cage/move";
const char* cairn_move_in_share_api = "/v1/cairn/share/move";
const char* cairn_batch_move_in_personal_api_v1 = "/v1/cairn/cage/batch/move";
const char* cairn_batch_move_in_personal_api = "/v2/cairn/cage/batch/move";
const char* cairn_batch_move_check_in_personal_api = "/v2/cairn/cage/batch/move/check";
const char* cairn_batch_move_in_share_api_v1 = "/v1/cairn/share/batch/move";
const char* cairn_batch_move_in_share_api = "/v2/cairn/share/batch/move";
const char* cairn_batch_move_check_in_share_api = "/v2/cairn/share/batch/move/check";
const char* share_file_copy_api = "/v1/cairn/share/file/copy";
const char* private_file_copy_api = "/v1/cairn/cage/file/copy";
const char* share_batch_file_copy_api = "/v2/cairn/share/file/batch/copy";
const char* share_batch_check_file_copy_api = "/v2/cairn/share/file/batch/copy/check";
const char* share_batch_file_copy_api_v1 = "/v1/cairn/share/file/batch/copy";
const char* private_batch_file_copy_api = "/v2/cairn/cage/file/batch/copy";
const char* private_batch_check_file_copy_api = "/v2/cairn/cage/file/batch/copy/check";
const char* private_batch_file_copy_api_v1 = "/v1/cairn/cage/file/batch/copy";
const char* folder_create_in_share_api = "/v1/cairn/dir/share/create";
const char* folder_create_in_person_api = "/v1/cairn/dir/cage/create";
const char* folder_batch_create_in_person_api = "/v1/cairn/dir/cage/create/batch";
const char* folder_batch_create_in_share_api = "/v1/cairn/dir/share/create/batch";
const char* folder_create_in_share_root_api = "/v1/cairn/dir/share/root/create";
const char* folder_share_set_role_api = "/v1/cairn/dir/share/role/grant";
const char* folder_share_set_role_deep_api = "/v1/cairn/dir/share/role/deep/grant";
const char* make_file_outLink = "/v1/cairn/link/create";
const char* make_file_outLink_verify = "/v1/cairn/link/verify";
const char* make_file_InnerLink = "/v1/cairn/insidelink/create";
const char* make_file_InnerLink_verify = "/v1/cairn/insidelink/verify";
// Shares its ending with file_upload_exists_api and file_upload_exists_api_v3 but carries no
// version, so the three are different addresses on the server and cannot stand in for each other.
const char* prepare_update_file_api = "/cairn/file/upload/exists";
const char* file_down_diff_api = "/v2/cairn/file/download/diff";
const char* file_upload_diff_api = "/v2/cairn/file/upload/diff";
const char* file_upload_confirm_api = "/v2/cairn/file/block/upload/confirm";
const char* file_upload_block_api = "/cairn/file/block/upload";
const char* file_dow_block_api = "/cairn/file/block/download";
// UploadAPI takes exists, create, diff, confirm and commit from this group when
// upload_api_result::is_huge is set, and from the ordinary upload paths otherwise. One upload has
// to stay within one group from create to commit.
const char* cairn_file_huge_upload_check = "/v1/cairn/file/huge/upload/check";
const char* cairn_file_huge_upload_exists = "/v1/cairn/file/huge/upload/exists";
const char* cairn_file_huge_upload_create = "/v1/cairn/file/huge/upload/create";
const char* cairn_file_huge_upload_diff = "/v1/cairn/file/huge/upload/diff";
const char* cairn_file_huge_upload_confirm = "/v1/cairn/file/huge/block/upload/confirm";
const char* cairn_file_huge_upload_commit = "/v1/cairn/file/huge/upload/commit";
const char* cairn_file_tiny_upload_create = "/v1/cairn/file/tiny/upload/create";
const char* cairn_file_tiny_upload_exists = "/v1/cairn/file/tiny/upload/exists";
const char* cairn_file_tiny_upload_commit = "/v1/cairn/file/tiny/upload/commit";
// The suffix works the other way round here: the plain name is v2 and "_v3" marks the newer path.
// file_upload_commit_api is v3 without a suffix, so read the path and not the name to learn the
// version. UploadAPI::UploadCreate uses the v3 path, while UploadExists uses the v2 one.
const char* file_upload_create_api = "/v2/cairn/file/upload/create";
const char* file_upload_create_api_v3 = "/v3/cairn/file/upload/create";
const char* file_upload_rollback_api = "/v2/cairn/file/upload/rollback";
const char* file_upload_commit_api = "/v3/cairn/file/upload/commit";
const char* file_dow_prepare_api = "/v2/cairn/file/download/prepare";
const char* file_down_prepare_api_v3 = "/v3/cairn/file/download/prepare";
const char* file_upload_exists_api = "/v2/cairn/file/upload/exists";
const char* file_upload_exists_api_v3 = "/v3/cairn/file/upload/exists";
const char* transfer_shakehand_encrypt_key = "/v2/cairn/file/transfer/shakehand";
const char* message_pop_list_api = "/v1/message/pop/list";
const char* announce_list = "/v1/announce/list";
const char* announce_unread = "/v1/announce/pop/list";
const char* announce_delete = "/v1/announce/delete";
const char* announce_mark = "/v1/announce/mark";
const char* announce_get = "/v1/announce/get";
const char* announce_create = "/v1/announce/create";
const char* announce_read = "/v1/announce/read";
const char* announce_id_list = "/v1/announce/id/list";
const char* broadcast_unread = "/v1/broadcast/pop/list";
const char* broadcast_delete = "/v1/broadcast/delete";
const char* broadcast_read = "/v1/broadcast/read";
const char* broadcast_id_list = "/v1/broadcast/id/list";
const char* img_thumbnail_get_api = "/image/view";
const char* file_preview_get_api = "/doc/view";
const char* cairn_logger_download = "/v1/logger/collect/download";
namespace {

bool StartsWithHttp(const char* host) {
  static const char kHttp[] = "http";
  for (int i = 0; i < 4; ++i) {
    char c = host[i];
    if (c == '\0') return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttp[i]) return false;
  }
  return true;
}

// The single place where the buffer builders store their result. A null buffer or a size of 0 is
// returned untouched, since there is no room even for the NUL.
char* Write(char* buffer, size_t size, const std::string& url) {
  if (buffer == nullptr || size == 0) return buffer;
  // The 1 is the closing NUL: a buffer of 260 takes a URL of 259 characters, and one of 260 gives
  // the empty text. The URL is never cut short, because a truncated one would address something
  // else.
  if (url.size() + 1 > size) {
    buffer[0] = '\0';
    return buffer;
  }
  url.copy(buffer, url.size());
  // std::string::copy writes no NUL, so it is added here.
  buffer[url.size()] = '\0';
  return buffer;
}

}  // namespace

char* make_url(char* buffer, size_t size, const char* host, const char* path, bool useHttps) {
  // A std::string must not be built from a null pointer, so a null host or path counts as empty.
  std::string h = host ? host : "";
  std::string p = path ? path : "";
  if (StartsWithHttp(h.c_str())) return Write(buffer, size, h + "/v1" + p);
  return Write(buffer, size, std::string(useHttps ? "https:" : "http:") + h + p);
}

// The host has to be in the "//name" form, because the scheme is put in front without looking at
// what the host begins with.
char* make_url_no_v1(char* buffer, size_t size, const char* host, const char* path, bool useHttps) {
  std::string h = host ? host : "";
  std::string p = path ? path : "";
  return Write(buffer, size, std::string(useHttps ? "https:" : "http:") + h + p);
}

std::string make_url_string(const std::string& host, const std::string& path, bool useHttps) {
  // An empty host gives the bare path, not a scheme followed by a path. Since the result is a
  // string, no length limit applies as it does in the buffer builders.
  if (host.empty() || StartsWithHttp(host.c_str())) return host + path;
  return std::string(useHttps ? "https:" : "http:") + host + path;
}

}  // namespace server_api

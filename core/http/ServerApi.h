#pragma once
// Paths of the file service's API, the URL builders and the request header
// lists. Callers read the path pointers at the time of use.
#include <cstddef>
#include <string>

namespace server_api {

// The two paths of an operation that exists in the company space and in the
// personal space, read when the request is made.
struct SpacePaths {
  const char* const* share;
  const char* const* personal;
  const char* For(bool isShare) const { return isShare ? *share : *personal; }
};

extern const char* web_sit_api;
extern const char* forget_password_api;
extern const char* domain_info_api;
extern const char* space_info_api;
extern const char* account_login_api;
extern const char* account_info_api;
extern const char* staff_info_api;
extern const char* account_detail;
extern const char* account_refresh_token_api;
extern const char* info_dept_all_api;
extern const char* info_dept_list_api;
extern const char* account_password_set;
extern const char* info_public_root_dir_limit;
extern const char* account_auth_check;
extern const char* account_auth_qrcode;
extern const char* platform_config_api;
extern const char* info_server_info_api;
extern const char* ancestor_list_api;
extern const char* file_match_api;
extern const char* subscribe_msg_api;
extern const char* unsubscribe_msg_api;
extern const char* info_cairn_history_list_api;
extern const char* cairn_history_comment_api;
extern const char* searc_file_in_folder;
extern const char* file_lock_api;
extern const char* file_lock_status_api;
extern const char* cairn_global_context_search;
extern const char* info_cairn_info_api;
extern const char* info_cairn_share_root_list_api_v1;
extern const char* info_cairn_share_root_list_api;
extern const char* info_cairn_share_root_list_api_continue;
extern const char* info_cairn_share_child_list_api_v1;
extern const char* info_cairn_share_child_list_api;
extern const char* info_cairn_share_child_list_api_continue;
extern const char* info_cairn_personal_page_list_api_v1;
extern const char* info_cairn_personal_page_list_api;
extern const char* info_cairn_personal_page_list_api_continue;
extern const char* info_cairn_recycle_page_list_api;
extern const char* info_cairn_dir_share_role_list_api;
extern const char* snapshot_page_list;
extern const char* cairn_dir_share_dir_list_api;
extern const char* cairn_dir_cage_dir_list_api;
extern const char* sub_share_file_page_list_api;
extern const char* sub_private_file_page_list_api;
extern const char* sub_share_file_page_list_api_continue;
extern const char* sub_private_file_page_list_api_continue;
extern const char* sub_share_file_page_list_api_v1;
extern const char* sub_private_file_page_list_api_v1;
extern const char* cairn_share_recycle_delete_api;
extern const char* cairn_personal_recycle_delete_api;
extern const char* cairn_share_recycle_batch_delete_api;
extern const char* cairn_share_recycle_batch_check_delete_api;
extern const char* cairn_share_recycle_batch_delete_api_v1;
extern const char* cairn_personal_recycle_batch_delete_api;
extern const char* cairn_personal_recycle_batch_check_delete_api;
extern const char* cairn_personal_recycle_batch_delete_api_v1;
extern const char* cairn_share_rename_api;
extern const char* cairn_personal_rename_api;
extern const char* cairn_move_in_personal_api;
extern const char* cairn_move_in_share_api;
extern const char* cairn_batch_move_in_personal_api_v1;
extern const char* cairn_batch_move_in_personal_api;
extern const char* cairn_batch_move_check_in_personal_api;
extern const char* cairn_batch_move_in_share_api_v1;
extern const char* cairn_batch_move_in_share_api;
extern const char* cairn_batch_move_check_in_share_api;
extern const char* share_file_copy_api;
extern const char* private_file_copy_api;
extern const char* share_batch_file_copy_api;
extern const char* share_batch_check_file_copy_api;
extern const char* share_batch_file_copy_api_v1;
extern const char* private_batch_file_copy_api;
extern const char* private_batch_check_file_copy_api;
extern const char* private_batch_file_copy_api_v1;
extern const char* folder_create_in_share_api;
extern const char* folder_create_in_person_api;
extern const char* folder_batch_create_in_person_api;
extern const char* folder_batch_create_in_share_api;
extern const char* folder_create_in_share_root_api;
extern const char* folder_share_set_role_api;
extern const char* folder_share_set_role_deep_api;
extern const char* make_file_outLink;
extern const char* make_file_outLink_verify;
extern const char* make_file_InnerLink;
extern const char* make_file_InnerLink_verify;
extern const char* prepare_update_file_api;
extern const char* file_down_diff_api;
extern const char* file_upload_diff_api;
extern const char* file_upload_confirm_api;
extern const char* file_upload_block_api;
extern const char* file_dow_block_api;
extern const char* cairn_file_huge_upload_check;
extern const char* cairn_file_huge_upload_exists;
extern const char* cairn_file_huge_upload_create;
extern const char* cairn_file_huge_upload_diff;
extern const char* cairn_file_huge_upload_confirm;
extern const char* cairn_file_huge_upload_commit;
extern const char* cairn_file_tiny_upload_create;
extern const char* cairn_file_tiny_upload_exists;
extern const char* cairn_file_tiny_upload_commit;
extern const char* file_upload_create_api;
extern const char* file_upload_create_api_v3;
extern const char* file_upload_rollback_api;
extern const char* file_upload_commit_api;
extern const char* file_dow_prepare_api;
extern const char* file_down_prepare_api_v3;
extern const char* file_upload_exists_api;
extern const char* file_upload_exists_api_v3;
extern const char* transfer_shakehand_encrypt_key;
extern const char* message_pop_list_api;
extern const char* announce_list;
extern const char* announce_unread;
extern const char* announce_delete;
extern const char* announce_mark;
extern const char* announce_get;
extern const char* announce_create;
extern const char* announce_read;
extern const char* announce_id_list;
extern const char* broadcast_unread;
extern const char* broadcast_delete;
extern const char* broadcast_read;
extern const char* broadcast_id_list;
extern const char* img_thumbnail_get_api;
extern const char* file_preview_get_api;
extern const char* cairn_logger_download;
// host + path as a complete URL into `buffer` (always NUL-terminated):
// a host beginning with "http" (any case) gives host + "/v1" + path; any
// other host gives "https:" or "http:" + host + path. When the URL does not
// fit, the buffer holds the empty text. Returns `buffer`.
char* make_url(char* buffer, size_t size, const char* host, const char* path, bool useHttps);
// "https:" or "http:" + host + path, whatever the host's form.
char* make_url_no_v1(char* buffer, size_t size, const char* host, const char* path, bool useHttps);
// host + path when the host begins with "http" (any case) or is empty;
// otherwise "https:" or "http:" + host + path. Never adds "/v1".
std::string make_url_string(const std::string& host, const std::string& path, bool useHttps);

}  // namespace server_api

#pragma once
// The result of every operation the core library exports. One number space:
// the library's own transport and local failures, HTTP failures, the
// transfer engines' local failures (800-817) and the file service's answer
// codes, which pass through unchanged. Values not named here still occur
// (any integer "code" of an answer) and must survive storage and transport.
#include <cstdint>

enum ErrorNo : int32_t {
  Err_None = 0,
  Err_Http_No_return = 1,
  Err_Curl_Init = 2,
  Err_Curl_ReturnDataErr = 3,
  Err_Error = 4,
  Err_Failded = 5,
  Err_Curl_CouldntConnect = 6,
  Err_Curl_CouldntResolveHost = 7,
  Err_UserCancel = 8,
  Err_ParamError = 9,
  Err_Local_FileSystem = 10,
  Err_File_Not_Exist = 12,
  Err_Server_Unknown = 13,
  Err_Parse_ServerResultError = 14,
  Err_Local_No_Enough_Space = 15,
  Err_Memory_Not_Enough = 16,
  Err_Curl_Operation_Timedout = 28,
  // An answer sent the request to another origin (scheme, host or port):
  // the request's credentials go only where they were given for, so the
  // redirect is not followed and nothing is sent there.
  Err_Redirect_Refused = 47,
  // The server's certificate is not trusted (no trusted authority issued it,
  // it expired or is not valid yet, or it names another host): nothing was
  // sent, and sending again meets the same certificate.
  Err_Certificate_Untrusted = 48,
  // A forward proxy refused the tunnel to the server (its answer to CONNECT
  // refuses it, a 407 asking for proxy credentials among them).
  Err_Proxy_Refused = 49,
  // An answer redirected the request where it cannot follow: a loop, more
  // hops than allowed (3), a redirect without a Location, one whose
  // Location cannot be taken (too long, unreadable), or any redirect of a
  // request that does not follow them (the API's POSTs, block PUTs). Asked
  // again, the same answer comes: the request ends at once, never as an
  // outage.
  Err_Redirect_Unfollowable = 50,
  // The CA file the configuration names (ca_file) cannot be used: it is
  // missing, a folder, unreadable, empty or no readable PEM file (or the
  // PEM anchors the program was given cannot be read). Nothing was sent,
  // and every request meets the same file until it is mended.
  Err_CaFile_Unusable = 51,
  Err_Curl_PageNotFound = 404,

  // Local failures of the transfer engines.
  Err_Local_Seek = 800,
  Err_Local_Open = 801,
  Err_Local_Read = 802,
  Err_Block_Missing = 803,
  Err_DynKey_Build = 804,
  Err_DynKey_Decrypt = 805,
  Err_Crypt_NoData = 806,
  Err_Block_Unknown = 807,
  Err_Commit_Again = 808,
  Err_Crypt_Failed = 809,
  Err_Down_BlockCount = 810,
  Err_Down_EmptyBatch = 811,
  Err_Local_Write = 812,
  Err_Progress_Mismatch = 813,
  Err_Progress_Index = 815,
  // The local file changed (size or modification time) while it was uploaded.
  Err_Local_FileChanged = 816,
  // The item's record gives no usable whole-file SHA-1 (none, empty, or not
  // 40 hexadecimal digits): a download is never completed without it.
  Err_Down_No_Digest = 817,

  // Server codes the library's own logic tests.
  Err_Login_Required = 2001,
  // FILE_NAME_INVALID: the server does not hold an item of this name (a
  // character it refuses, a reserved name). A folder upload ends a local
  // entry whose name holds "\" so too, before asking: that character
  // separates the levels of its path below the upload's folder.
  Err_File_Name_Invalid = 4002,
  Err_File_Not_Exists_Server = 4003,
  Err_File_Not_Modify = 4005,
  Err_File_Block_Exists = 4006,
  Err_Already_Exist = 4010,
  Err_File_Name_Exists = 4043,
  // FILE_MAY_BE_CHANGE_BY_OTHERS; also a download whose item record names
  // another version than the one asked for or served.
  Err_File_Changed_By_Others = 4057,

  Err_DATA_BAD_INOPERABLE = 9000,
  // Reserved for the programs that run transfer tasks.
  Err_Task_Cancelled = 9105,
  Err_File_Conflict = 9106,
  Err_Parent_No_Exist = 9107,
  Err_Depend_Task_Failed = 9108,
  Err_Folder_File_Name_Conflict = 9109,
  Err_FileIsTokenUp = 9110,
  Err_FileAccessDenied = 9111,
  Err_filePathTooLen = 9112,
  // A local path refused for upload: not a regular file or folder (a device,
  // pipe, socket or kernel file), or a symbolic link.
  Err_Local_Not_Regular = 9115,
  Err_Local_Link = 9116,
  // A file the desktop would run rather than show (an executable, script,
  // installer or launcher, by its name or by its content) is not opened.
  Err_Open_Type_Refused = 9117,
  // The folder a download lands in is not there (a stick pulled, a share
  // gone): nothing is made in its place, and the download can be started
  // again once the folder is back.
  Err_Download_Folder_Missing = 9118,
  // A local name that is not UTF-8 (Linux takes any bytes; a name written in
  // Latin-1 or another encoding is not UTF-8): the server holds only UTF-8
  // names, so such a file or folder is not uploaded until it is renamed.
  Err_Local_Name_Not_Utf8 = 9119,

  Err_Account_Not_Certified = 910001,
  Err_Upload_Content_Exists = 910002,

  // An inter-process call timed out.
  Err_Rpc_Timeout = -1,
};

// What lies behind a local failure when its code alone does not say it; a
// transfer's end carries it beside the code ("local_cause").
enum LocalCause : int32_t {
  Cause_None = 0,
  // The folder's file system does not take the name (its create answers
  // EINVAL: ':' or '?' on FAT and exFAT); the code stays 801.
  Cause_Name_Refused = 1,
  // The folder's file system takes no write of the download, not even its
  // bytes written in order; the code stays 812.
  Cause_Writes_Refused = 2,
  // The name is longer than the folder's file system takes (255 bytes on
  // most; fewer in an encrypting folder, whose statvfs says how many); the
  // code is 9112.
  Cause_Name_Too_Long = 3,
};

// Any integer (a server code) as an ErrorNo, unchanged.
inline ErrorNo ToErrorNo(int64_t code) { return static_cast<ErrorNo>(static_cast<int32_t>(code)); }

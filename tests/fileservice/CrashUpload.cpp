// Files sent to the service outside the block protocol:
//   POST /checkup      crash reports: multipart/form-data, one file part
//                      "FileCont"; the query carries u= (user) and agent=
//   POST /upload/raw   a file as the raw request body
// Bodies are streamed to data/uploads/ (never held whole in memory), and each
// received file is listed for the tests by the "uploads" hook with its size,
// SHA-1, query and request headers (secrets hidden).
#include <openssl/evp.h>
#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

constexpr const char* kFormPart = "FileCont";

// A stored name made only of safe characters: no folders, no leading dot.
std::string SafeName(const std::string& name) {
  std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  std::string out;
  for (unsigned char c : base) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    out.push_back(ok ? static_cast<char>(c) : '_');
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  if (out.size() > 100) out.resize(100);
  return out.empty() ? "upload.bin" : out;
}

bool IsSecretHeader(const std::string& name) {
  static const char* secret[] = {"X-Auth-Token", "Authorization", "Cookie"};
  for (const char* s : secret)
    if (strcasecmp(name.c_str(), s) == 0) return true;
  return false;
}

// One file being received: written under a temporary name, digested as it
// arrives, renamed when complete.
struct Incoming {
  std::string field, name, content_type, final_path, temp_path;
  std::ofstream out;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  uint64_t size = 0;
  std::string sha1;
  bool failed = false;

  bool Open(const std::string& dir, int64_t seq, const std::string& filename) {
    final_path = dir + "/" + std::to_string(seq) + "-" + SafeName(filename);
    temp_path = final_path + ".part";
    out.open(temp_path, std::ios::binary | std::ios::trunc);
    failed = !out || !sha || EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr) != 1;
    return !failed;
  }
  void Write(const char* data, size_t n) {
    if (failed) return;
    out.write(data, static_cast<std::streamsize>(n));
    EVP_DigestUpdate(sha.get(), data, n);
    size += n;
    failed = !out;
  }
  bool Finish() {
    out.close();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (failed || !out || EVP_DigestFinal_ex(sha.get(), md, &len) != 1) return false;
    sha1 = crypto::HexEncode(std::string(reinterpret_cast<char*>(md), len));
    std::error_code ec;
    std::filesystem::rename(temp_path, final_path, ec);
    return !ec;
  }
  void Discard() {
    out.close();
    std::error_code ec;
    std::filesystem::remove(temp_path, ec);
    std::filesystem::remove(final_path, ec);
  }
};

// Reads (and drops) whatever body is left, so the connection stays usable.
bool Drain(const httplib::Request& req, const httplib::ContentReader& reader) {
  auto skip = [](const char*, size_t) { return true; };
  if (req.is_multipart_form_data()) return reader([](const httplib::MultipartFormData&) { return true; }, skip);
  return reader(skip);
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain");
}

}  // namespace

void Server::RegisterUploadFormRoutes() {
  http_->Post("/checkup", [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { ReceiveUpload(req, res, reader, true); });
  http_->Post("/upload/raw", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) { ReceiveUpload(req, res, reader, false); });
}

void Server::ReceiveUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                           bool form) {
  const std::string key = form ? "/checkup" : "/upload/raw";
  if (BeforeRaw(key, res)) {
    Drain(req, reader);
    return;
  }
  if (form != req.is_multipart_form_data()) {
    bool drained = Drain(req, reader);
    Refuse(res, drained ? 400 : res.status, form ? "multipart/form-data expected" : "raw body expected");
    AfterRaw(key, res);
    return;
  }
  const std::string dir = store().data_dir() + "/uploads";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  std::vector<std::unique_ptr<Incoming>> files;
  bool wrong_part = false, local_error = false;
  auto open_file = [&](const std::string& field, const std::string& name, const std::string& type) {
    int64_t seq;
    {
      std::lock_guard<std::mutex> g(received_mu);
      seq = ++received_seq;
    }
    auto f = std::make_unique<Incoming>();
    f->field = field;
    f->name = name;
    f->content_type = type;
    if (!f->Open(dir, seq, name)) local_error = true;
    files.push_back(std::move(f));
  };
  auto receive = [&](const char* data, size_t n) {
    if (!files.empty() && !wrong_part) files.back()->Write(data, n);
    return true;
  };
  bool read_ok;
  if (form) {
    read_ok = reader(
        [&](const httplib::MultipartFormData& part) {
          if (part.name != kFormPart) wrong_part = true;  // keep reading: the body must be consumed
          if (!wrong_part) open_file(part.name, part.filename, part.content_type);
          return true;
        },
        receive);
  } else {
    open_file("", req.get_param_value("name"), req.get_header_value("Content-Type"));
    read_ok = reader(receive);
  }

  bool stored = read_ok && !wrong_part && !local_error && !files.empty();
  for (auto& f : files) stored = f->Finish() && stored;
  if (!stored) {
    for (auto& f : files) f->Discard();
    if (!read_ok) {
      // httplib has set 400 or 413; the rest of the body is unusable.
      if (res.status < 400) res.status = 400;
      res.set_header("Connection", "close");
      res.set_content("request body could not be read\n", "text/plain");
    } else if (wrong_part || files.empty()) {
      Refuse(res, 400, std::string("form part \"") + kFormPart + "\" expected");
    } else {
      Refuse(res, 500, "could not store the upload");
    }
    AfterRaw(key, res);
    return;
  }

  // What arrived, for the tests: never the secret header values.
  Json::Value headers(Json::objectValue);
  for (const auto& [name, value] : req.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    headers[name] = IsSecretHeader(name) ? std::string("(hidden)") : value;
  }
  Json::Value query(Json::objectValue);
  for (const auto& [name, value] : req.params) query[name] = value;
  std::string token = req.get_header_value("X-Auth-Token");
  std::optional<User> who = Authenticate(token);

  Reply r;
  r.data = Json::Value(Json::arrayValue);
  for (auto& f : files) {
    Json::Value e(Json::objectValue);
    e["kind"] = form ? "form" : "raw";
    e["field"] = f->field;
    e["name"] = f->name;
    e["content_type"] = f->content_type;
    e["size"] = static_cast<Json::UInt64>(f->size);
    e["sha1"] = f->sha1;
    e["file"] = f->final_path;
    e["query"] = query;
    e["headers"] = headers;
    e["token"] = token.empty() ? "absent" : who ? "valid" : "unknown";
    e["token_user"] = who ? who->login : std::string();
    {
      std::lock_guard<std::mutex> g(received_mu);
      received.append(e);
    }
    Json::Value brief(Json::objectValue);
    brief["name"] = f->name;
    brief["size"] = e["size"];
    brief["sha1"] = f->sha1;
    r.data.append(brief);
  }
  WriteReply(res, r);
  AfterRaw(key, res);
}

}  // namespace fileservice

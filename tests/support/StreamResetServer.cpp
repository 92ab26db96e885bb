#include "StreamResetServer.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <functional>

namespace testsupport {

struct StreamResetServer::SslContext {
  SSL_CTX* ctx = nullptr;
  ~SslContext() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// Offers "h2" only: a client that cannot speak it gets no connection.
int SelectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
             void*) {
  for (unsigned int at = 0; at < inlen; at += 1u + in[at]) {
    if (in[at] == 2 && at + 3 <= inlen && std::memcmp(in + at + 1, "h2", 2) == 0) {
      *out = in + at + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// One connection: its TLS stream, its HTTP/2 session and the streams whose
// answer went out whole and that are to be reset next.
struct Connection {
  SSL* ssl = nullptr;
  StreamResetServer* server = nullptr;
  std::function<void(const std::string&)> heard;
  std::vector<int32_t> toReset;
  // The answer of each open stream (as it was when its head came) and the
  // body bytes sent of it.
  struct Stream {
    int32_t id = 0;
    StreamResetServer::Answer answer;
    std::string path;
    size_t sent = 0;
  };
  std::vector<Stream> streams;
  Stream* Find(int32_t id) {
    for (auto& s : streams)
      if (s.id == id) return &s;
    return nullptr;
  }
};

ssize_t Send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
  auto* c = static_cast<Connection*>(user);
  size_t done = 0;
  while (done < length) {
    const int n = SSL_write(c->ssl, data + done, static_cast<int>(length - done));
    if (n <= 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(length);
}

ssize_t ReadBody(nghttp2_session*, int32_t stream, uint8_t* buf, size_t length, uint32_t* flags, nghttp2_data_source*,
                 void* user) {
  Connection::Stream* s = static_cast<Connection*>(user)->Find(stream);
  if (s == nullptr) return NGHTTP2_ERR_CALLBACK_FAILURE;
  const std::string& body = s->answer.body;
  const size_t n = std::min(length, body.size() - s->sent);
  std::memcpy(buf, body.data() + s->sent, n);
  s->sent += n;
  if (s->sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

int HeaderReceived(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                   const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* c = static_cast<Connection*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  if (std::string(reinterpret_cast<const char*>(name), namelen) != ":path") return 0;
  if (c->Find(frame->hd.stream_id) == nullptr) c->streams.push_back({frame->hd.stream_id, {}, {}, 0});
  c->Find(frame->hd.stream_id)->path.assign(reinterpret_cast<const char*>(value), valuelen);
  return 0;
}

int StreamClosed(nghttp2_session*, int32_t stream, uint32_t, void* user) {
  auto* c = static_cast<Connection*>(user);
  for (auto it = c->streams.begin(); it != c->streams.end(); ++it)
    if (it->id == stream) {
      c->streams.erase(it);
      break;
    }
  return 0;
}

// The head of a request arrived: its answer goes out at once, before any of
// its body is taken in.
int FrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  auto* c = static_cast<Connection*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  if (c->Find(frame->hd.stream_id) == nullptr) c->streams.push_back({frame->hd.stream_id, {}, {}, 0});
  Connection::Stream& s = *c->Find(frame->hd.stream_id);
  s.answer = c->server->CurrentAnswer();
  c->heard(s.path);
  std::string status = std::to_string(s.answer.status);
  std::string type = "text/html";
  nghttp2_nv head[] = {
      {reinterpret_cast<uint8_t*>(const_cast<char*>(":status")), reinterpret_cast<uint8_t*>(status.data()), 7,
       status.size(), NGHTTP2_NV_FLAG_NONE},
      {reinterpret_cast<uint8_t*>(const_cast<char*>("content-type")), reinterpret_cast<uint8_t*>(type.data()), 12,
       type.size(), NGHTTP2_NV_FLAG_NONE},
  };
  int rc = 0;
  if (!s.answer.complete) {
    // The head alone, the answer left open: its stream is reset next.
    rc = nghttp2_submit_headers(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, nullptr, head, 2, nullptr);
  } else {
    nghttp2_data_provider body{};
    body.read_callback = &ReadBody;
    rc = nghttp2_submit_response(session, frame->hd.stream_id, head, 2, s.answer.body.empty() ? nullptr : &body);
  }
  return rc >= 0 ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
}

// The answer's last frame (or its head, for an answer left open) is out:
// the stream is reset next, whatever of the request's body is on its way.
int FrameSent(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* c = static_cast<Connection*>(user);
  const Connection::Stream* s = c->Find(frame->hd.stream_id);
  if (s == nullptr) return 0;
  const bool head = frame->hd.type == NGHTTP2_HEADERS;
  const bool answerEnd = !s->answer.complete ? head
                                             : (head || frame->hd.type == NGHTTP2_DATA) &&
                                                   (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (answerEnd) c->toReset.push_back(frame->hd.stream_id);
  return 0;
}

}  // namespace

StreamResetServer::StreamResetServer(const std::string& certDir, Answer answer)
    : answer_(std::move(answer)), ctx_(std::make_unique<SslContext>()) {
  ctx_->ctx = SSL_CTX_new(TLS_server_method());
  if (ctx_->ctx == nullptr) return;
  SSL_CTX_set_min_proto_version(ctx_->ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx_->ctx, (certDir + "/server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_->ctx, (certDir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  SSL_CTX_set_alpn_select_cb(ctx_->ctx, &SelectH2, nullptr);
  listener_ = std::make_unique<LoopbackListener>([this](int fd) {
    std::lock_guard<std::mutex> g(mu_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  });
}

StreamResetServer::Answer StreamResetServer::HeadThenReset(int status) {
  Answer answer;
  answer.status = status;
  answer.complete = false;
  answer.resetCode = NGHTTP2_CANCEL;
  return answer;
}

StreamResetServer::~StreamResetServer() {
  stop_.store(true);
  listener_.reset();  // no connection comes after this
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> g(mu_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::vector<std::string> StreamResetServer::Paths() const {
  std::lock_guard<std::mutex> g(answerMu_);
  return paths_;
}

void StreamResetServer::SetAnswer(Answer answer) {
  std::lock_guard<std::mutex> g(answerMu_);
  answer_ = std::move(answer);
}

StreamResetServer::Answer StreamResetServer::CurrentAnswer() const {
  std::lock_guard<std::mutex> g(answerMu_);
  return answer_;
}

void StreamResetServer::Heard(const std::string& path) {
  std::lock_guard<std::mutex> g(answerMu_);
  paths_.push_back(path);
  ++requests_;
}

void StreamResetServer::Serve(int fd) {
  // A client gone in the middle of a write fails the write (EPIPE); the
  // signal stays with this thread, which never takes it, instead of ending
  // the test.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  SSL* ssl = SSL_new(ctx_->ctx);
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* option = nullptr;
  nghttp2_session* session = nullptr;
  Connection c;
  c.ssl = ssl;
  c.server = this;
  c.heard = [this](const std::string& path) { Heard(path); };
  auto readable = [&] {
    pollfd p{fd, POLLIN, 0};
    while (!stop_.load())
      if (::poll(&p, 1, 100) != 0) return true;
    return false;
  };
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1 &&
      nghttp2_session_callbacks_new(&callbacks) == 0 && nghttp2_option_new(&option) == 0) {
    nghttp2_session_callbacks_set_send_callback(callbacks, &Send);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &FrameReceived);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &FrameSent);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &HeaderReceived);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &StreamClosed);
    // The receive window stays as it was opened: a body longer than it
    // stops on the client's side until the reset comes.
    nghttp2_option_set_no_auto_window_update(option, 1);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 16}};
    if (nghttp2_session_server_new2(&session, callbacks, &c, option) == 0 &&
        nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1) == 0) {
      uint8_t buf[16384];
      while (!stop_.load()) {
        if (nghttp2_session_send(session) != 0) break;
        if (!c.toReset.empty()) {
          for (int32_t id : c.toReset) {
            const Connection::Stream* s = c.Find(id);
            const uint32_t code = s ? s->answer.resetCode : 0;
            if (nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, code) == 0) ++resets_;
          }
          c.toReset.clear();
          continue;
        }
        if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) break;
        if (SSL_pending(ssl) == 0 && !readable()) break;
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        if (nghttp2_session_mem_recv(session, buf, static_cast<size_t>(n)) < 0) break;
      }
    }
  }
  if (session) nghttp2_session_del(session);
  if (option) nghttp2_option_del(option);
  if (callbacks) nghttp2_session_callbacks_del(callbacks);
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::close(fd);
}

}  // namespace testsupport

/*
 * Fetches data over https with libcurl and carries out a whole application update. One builder
 * configures the curl handles, and two callbacks take the body: one keeps it in memory up to a
 * limit, the other writes it to disk while feeding a running SHA-256. The update downloads and
 * checks the archive, extracts it, writes a journal, swaps the new tree in, records the version
 * and then launches the app. The journal spans the swap, from before the app folder is touched
 * until the version is recorded, and that order must hold.
 */
#include "download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "extract.h"
#include "launch.h"
#include "manifest.h"
#include "settings.h"
#include "swap.h"
#include "version.h"

namespace marlune::launcher {
namespace {

constexpr long TRANSFER_BUFFER = 65536;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Builds an easy handle limited to https, also across redirects, trusting the
// system's roots (or the bundle named by SSL_CERT_FILE / SSL_CERT_DIR).
CurlHandle make_client(const std::string& url, std::chrono::milliseconds connect_limit,
                       std::chrono::milliseconds total_limit, char* errbuf) {
  // libcurl's global setup runs once even if several threads arrive together. Its result is kept,
  // so a failed setup makes every later call return null.
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return nullptr;
  CurlHandle h(curl_easy_init());
  if (!h) return nullptr;
  CURL* c = h.get();
  // The chain stops at the first option that is refused, and no half-configured handle is
  // returned. Curl copies the strings it is given but keeps the errbuf pointer, so that buffer
  // must outlive the handle.
  bool ok =
      curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count())) ==
          CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total_limit.count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, TRANSFER_BUFFER) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_USERAGENT,
                       (std::string("marlune_launcher/") + LAUNCHER_VERSION).c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
  // An unset or empty variable leaves curl's default in place. The two variables are independent,
  // so both can apply.
  if (const char* file = std::getenv("SSL_CERT_FILE"); ok && file && *file) {
    ok = curl_easy_setopt(c, CURLOPT_CAINFO, file) == CURLE_OK;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); ok && dir && *dir) {
    ok = curl_easy_setopt(c, CURLOPT_CAPATH, dir) == CURLE_OK;
  }
  if (!ok) return nullptr;
  return h;
}

// Prefers the detail curl wrote for this transfer and falls back to the generic text when the
// buffer is empty.
std::string transport_text(CURLcode code, const char* errbuf) {
  if (errbuf != nullptr && *errbuf != '\0') return errbuf;
  return curl_easy_strerror(code);
}

// The body kept by http_get, up to its limit.
struct BodySink {
  std::string* body = nullptr;
  std::size_t limit = 0;
  bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // Tested before appending, so the kept body never exceeds the limit even when the server
  // announced no length. With a limit of 1000 and 900 bytes held, a chunk of 200 is refused whole.
  if (sink->body->size() + n > sink->limit) {
    // Curl reports a short return only as a write error; the flag lets http_get name the real
    // cause.
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, n);
  return n;
}

std::string to_hex(const unsigned char* bytes, unsigned len) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0xF];
  }
  return out;
}

std::string ascii_lower(std::string s) {
  // The unsigned parameter matters, because tolower is undefined for negative values other than
  // EOF.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct EvpDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// State of one streamed download, shared with the write callback.
struct DownloadSink {
  // Borrowed, like sha below: download_and_verify owns both and keeps them alive for the whole
  // transfer.
  CURL* curl = nullptr;
  std::filesystem::path dest;
  // Stays -1 until the first chunk of a good response arrives, so a refused request neither
  // creates nor truncates the file.
  int fd = -1;
  bool http_error = false;    // a non-2xx status stopped the transfer
  std::optional<Error> fail;  // the launcher's own failure inside the callback
  EVP_MD_CTX* sha = nullptr;

  // Creates the destination's parent and the file itself.
  bool open_file() {
    // A bare file name has an empty parent path, which create_directories would report as an
    // error.
    if (dest.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(dest.parent_path(), ec);
      if (ec) {
        fail = Error(ec.message())
                   .context("failed to create directory " + dest.parent_path().string());
        return false;
      }
    }
    // Truncation drops what an earlier broken download left behind. O_CLOEXEC keeps the descriptor
    // out of programs started later.
    fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      fail = Error(std::strerror(errno)).context("failed to create " + dest.string());
      return false;
    }
    return true;
  }
};

// The first chunk decides: the status is checked before the file is opened, so the body of an
// error page is not saved as the download. A return of 0 makes curl abort, with the reason left in
// the sink.
size_t write_chunk(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  const size_t n = size * count;
  if (sink->fd < 0) {
    long code = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
      sink->http_error = true;
      return 0;
    }
    if (!sink->open_file()) return 0;
  }
  size_t done = 0;
  // write may take fewer bytes than asked, or be interrupted by a signal, so it repeats until the
  // chunk is complete.
  while (done < n) {
    const ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      sink->fail = Error(std::strerror(errno)).context("error writing to file");
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  // Hashed only once the whole chunk is written, in arrival order, so the digest covers the same
  // bytes as the file without reading it again.
  EVP_DigestUpdate(sink->sha, data, n);
  return n;
}

}  // namespace

// Gives the code with its standard phrase, such as "404 Not Found". A code outside the table, such
// as 599, becomes "599 <unknown status code>".
std::string status_text(long code) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string out = std::to_string(code);
  for (const auto& [c, phrase] : phrases) {
    if (c == code) return out + " " + phrase;
  }
  return out + " <unknown status code>";
}

// Any completed response counts as success here, a 404 included, so the caller must look at
// reply.status. An Error means that the transfer itself failed or the body was too large.
Result<HttpReply> http_get(const std::string& url, std::chrono::milliseconds connect_limit,
                           std::chrono::milliseconds total_limit,
                           const std::string& transport_failure, std::size_t body_limit) {
  char errbuf[CURL_ERROR_SIZE] = {};
  auto h = make_client(url, connect_limit, total_limit, errbuf);
  if (!h) return Error("failed to build HTTP client");
  HttpReply reply;
  BodySink sink{&reply.body, body_limit};
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  // An announced length above the limit is refused before any of the body.
  curl_easy_setopt(h.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body_limit));
  const CURLcode rc = curl_easy_perform(h.get());
  // Comes before the general check, because both cases also leave rc as an error and would be
  // reported as a transport failure.
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Error("response larger than " + std::to_string(body_limit) + " bytes from " + url);
  }
  if (rc != CURLE_OK) return Error(transport_text(rc, errbuf)).context(transport_failure);
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// Streams url into dest and succeeds only if the SHA-256 matches. A mismatch deletes the file,
// while a broken transfer leaves the partial one, so dest may be used only after success.
Status download_and_verify(const std::string& url, const std::filesystem::path& dest,
                           const std::string& expected_sha256, TransferLimits limits) {
  char errbuf[CURL_ERROR_SIZE] = {};
  auto h = make_client(url, limits.connect, limits.total, errbuf);
  std::unique_ptr<EVP_MD_CTX, EvpDeleter> sha(EVP_MD_CTX_new());
  if (!h || !sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
    return Error("failed to build HTTP client");
  }
  DownloadSink sink;
  sink.curl = h.get();
  sink.dest = dest;
  sink.sha = sha.get();
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write_chunk);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(h.get());
  long code = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);
  // Resetting fd to -1 makes a second call harmless.
  const auto close_file = [&] {
    if (sink.fd >= 0) ::close(sink.fd);
    sink.fd = -1;
  };

  // Looked at first, since curl would describe a full disk or a failed open merely as a write
  // error.
  if (sink.fail) {
    close_file();
    return *sink.fail;
  }
  const bool status_ok = code >= 200 && code <= 299;
  // Covers three cases: the callback refused the body, an error response without a body finished
  // normally, or the transfer broke after a status of 400 or above.
  if (sink.http_error || (rc == CURLE_OK && !status_ok) || (rc != CURLE_OK && code >= 400)) {
    close_file();
    return Error("HTTP " + status_text(code) + " downloading " + url);
  }
  if (rc != CURLE_OK) {
    if (!status_ok) return Error(transport_text(rc, errbuf)).context("failed to download " + url);
    // The head had arrived: the body broke off. The partial file stays.
    if (sink.fd < 0 && !sink.open_file()) return *sink.fail;
    close_file();
    return Error(transport_text(rc, errbuf)).context("error reading download stream");
  }
  // Curl does not call the write callback when there is no body, so the file is created here and
  // the digest is that of zero bytes.
  if (sink.fd < 0 && !sink.open_file()) return *sink.fail;  // an empty body
  // Durable before anything renames it into place.
  if (::fsync(sink.fd) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    close_file();
    return Error(std::strerror(err)).context("error writing to file");
  }
  close_file();

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &len);
  const std::string got = to_hex(digest, len);
  // Only the expected value needs lowering, as to_hex already writes lowercase digits.
  if (ascii_lower(expected_sha256) != got) {
    std::error_code ec;
    // A failed removal is ignored so that the mismatch is still what gets reported.
    std::filesystem::remove(dest, ec);
    return Error("SHA-256 mismatch: expected " + expected_sha256 + ", got " + got);
  }
  return {};
}

// Each step returns early on failure, and up to the journal write the app folder has not been
// touched, so the installed version stays as it was.
Status perform_update(const std::filesystem::path& install_dir, const Manifest& manifest,
                      const std::filesystem::path& app_dir, const std::vector<std::string>& args) {
  const auto temp = install_dir / "temp";
  std::error_code ec;
  // Clears leftovers of an earlier attempt. An error here is dropped; only failing to create the
  // folder stops the update.
  std::filesystem::remove_all(temp, ec);
  ec.clear();
  std::filesystem::create_directories(temp, ec);
  if (ec) return Error(ec.message());

  const auto archive = temp / "update.zip";
  if (auto st = download_and_verify(manifest.url, archive, manifest.sha256); !st) return st;
  const auto staged = temp / "app_new";
  if (auto st = extract_zip(archive, staged); !st) return st;
  auto source = staged_tree(staged);
  if (!source) return source.error();

  // The staged tree is durable before the journal names it, and the journal
  // before app is touched: a kill from here on is finished or undone by the
  // next start.
  if (const int fd = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 would give a negative count, so it is raised to 0.
  const auto secs =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // The staged path is stored relative to install_dir. The record carries the hash of the archive,
  // not of the extracted files.
  SwapJournal journal{
      std::filesystem::relative(source.value(), install_dir).string(),
      LocalVersion{manifest.version, RELEASE_CHANNEL, std::to_string(secs), manifest.sha256}};
  if (auto st = journal.write(install_dir); !st) {
    return st.error().context("failed to write " + (install_dir / SwapJournal::FILE_NAME).string());
  }
  const auto app = install_dir / "app";
  if (auto st = atomic_swap_inner(source.value(), app, install_dir / "app_old"); !st) {
    // Rolled back: nothing to finish. With app missing the journal stays for the next start.
    if (std::filesystem::exists(app, ec)) SwapJournal::remove(install_dir);
    return st;
  }
  // The journal goes only once the new version is recorded.
  if (auto st = journal.record.write(install_dir); !st) return st;
  SwapJournal::remove(install_dir);

  // Follows the journal's removal, since the journal names the staged tree. A failure to delete is
  // ignored, as the update is already complete.
  std::filesystem::remove_all(temp, ec);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The launch result becomes the result of the whole call, so an Error from here can follow an
  // update that was installed and recorded.
  return launch_app(app_dir, args);
}

}  // namespace marlune::launcher

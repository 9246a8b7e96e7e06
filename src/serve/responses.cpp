/*
 * Fills in the httplib response it is handed, setting status, headers and body without sending
 * anything. Problems get their status from their kind and leave as JSON or as a page. A file takes
 * a longer path: answer_file finds the part's record, opens its object and checks the size before
 * it settles on a 200, then leaves behind a provider that the library calls for the bytes. The
 * size also goes into this thread's request scope, which the log line is written from.
 */
#include "serve/responses.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "io/file_descriptor.hpp"
#include "io/interrupted_call.hpp"
#include "serve/request_scope.hpp"
#include "serve/web_pages.hpp"

namespace talvane::serve {
namespace {

// The policy of every response: nothing runs, nothing loads but inline
// styles and data images, forms post only here, no one frames the pages.
constexpr const char* kContentPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

// Caps the buffer of one read at 65,536 bytes, so the memory a download takes does not grow with
// the file.
constexpr std::size_t kFileChunk = 1 << 16;

// The pointer leads into `set` and is good only as long as that record is. Null stands both for a
// part of an unknown name and for a set that has no signature.
const store::StoredFile* stored_file(const store::SetRecord& set, const std::string& part) {
  if (part == "manifest") return &set.files.manifest;
  if (part == "log") return &set.files.log;
  if (part == "asset") return &set.files.asset;
  if (part == "signature" && set.files.signature) return &*set.files.signature;
  return nullptr;
}

// A file name for the download: the part, never the client's name, which
// could hold anything a header or a file system takes badly.
std::string attachment_name(const store::SetRecord& set, const std::string& part) {
  // Reached only after stored_file has matched `part`, so that text is one of four fixed words
  // here.
  return set.id + "-" + part;
}

}  // namespace

httplib::Headers security_headers() {
  return {{"Content-Security-Policy", kContentPolicy},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"X-Frame-Options", "DENY"},
          {"Cache-Control", "no-store"}};
}

void answer_problem(httplib::Response& response, const Problem& problem) {
  response.status = problem_status(problem.kind);
  if (problem.kind == ProblemKind::Unauthorized) response.set_header("WWW-Authenticate", "Bearer");
  // Tests the status rather than the kind, so that any kind that maps to 503 carries the header.
  if (response.status == 503) response.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
  response.set_content(problem_json(problem), "application/problem+json");
}

void answer_problem_page(httplib::Response& response, const Problem& problem) {
  response.status = problem_status(problem.kind);
  if (response.status == 503) response.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
  response.set_content(problem_page(response.status, problem_title(problem.kind), problem.detail),
                       "text/html; charset=utf-8");
}

void answer_json(httplib::Response& response, int status, std::string json) {
  response.status = status;
  response.set_content(std::move(json), "application/json");
}

void answer_page(httplib::Response& response, int status, std::string html) {
  response.status = status;
  response.set_content(std::move(html), "text/html; charset=utf-8");
}

void answer_see_other(httplib::Response& response, const std::string& location) {
  response.status = 303;
  response.set_header("Location", location);
}

void answer_file(httplib::Response& response, const store::SetRecord& set, const std::string& part,
                 const store::ObjectStore& objects) {
  const store::StoredFile* file = stored_file(set, part);
  if (file == nullptr) {
    answer_problem(response, {ProblemKind::NotFound, "the set has no file named " + part});
    return;
  }
  const std::string path = objects.path_of(file->sha256);
  // Shared, because the provider below outlives this call and is kept in a std::function, which
  // needs a callable that can be copied. O_NOFOLLOW makes the open fail when the object's name is
  // a symbolic link.
  auto opened = std::make_shared<detail::FileDescriptor>(
      detail::retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
  struct stat status {};
  // The size is asked of the open descriptor, so it belongs to the very file that will be read. A
  // mismatch has to be caught here, while a problem can still be answered in place of the 200.
  if (opened->get() < 0 || ::fstat(opened->get(), &status) != 0 ||
      static_cast<std::uint64_t>(status.st_size) != file->bytes) {
    answer_problem(response, {ProblemKind::Internal, "the stored " + part + " cannot be read"});
    return;
  }
  response.status = 200;
  response.set_header("Content-Disposition", "attachment; filename=\"" + attachment_name(set, part) + "\"");
  request_scope().streamed_bytes = file->bytes;
  response.set_content_provider(
      static_cast<std::size_t>(file->bytes), "application/octet-stream",
      [opened](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string chunk(std::min(length, kFileChunk), '\0');
        const ssize_t got = detail::retry_interrupted(
            [&] { return ::pread(opened->get(), chunk.data(), chunk.size(), static_cast<off_t>(offset)); });
        // A read of 0 means the file ended before the promised length, so it fails like an error:
        // the header is already out, and false can only break the transfer off. A short read is
        // fine, since the library asks again from the new offset. A file of 150,000 bytes read in
        // full chunks goes out as 65,536, 65,536 and 18,928.
        if (got <= 0) return false;
        return sink.write(chunk.data(), static_cast<std::size_t>(got));
      });
}

}  // namespace talvane::serve

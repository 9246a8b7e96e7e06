// `talvane serve` and `talvane serve token add|list|revoke`: the command line
// over the review service (src/serve) and its storage.
#include "bin/talvane/serve_command.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bin/talvane/decimal_option.hpp"
#include "bin/talvane/exit_status.hpp"
#include "bin/talvane/serve_run.hpp"
#include "serve/serve_options.hpp"
#include "serve/service_secrets.hpp"
#include "serve/service_storage.hpp"
#include "store/postgres_connection_string.hpp"
#include "store/store.hpp"
#include "talvane/display_text.hpp"
#include "talvane/signature.hpp"
#include "talvane/verify.hpp"

namespace talvane::cli {
namespace {

// A raw string, so the quotes and the backslash in the curl example reach the help text as typed.
// The default address is written here as well as in add_serve_command; change them together.
constexpr const char* kServeFooter = R"(Examples:
  talvane serve token add --data /var/lib/talvane --name uploader --role submit
  talvane serve --data /var/lib/talvane --allowed-signers allowed_signers
  talvane serve --data /srv/talvane-objects --database postgresql://db.internal/talvane
  curl -H "Authorization: Bearer $TOKEN" -F manifest=@provenance.json \
       -F log=@actions.jsonl -F asset=@sprite.png http://127.0.0.1:8080/api/v1/sets

The service listens on 127.0.0.1:8080 by default. Any other address needs
--tls-cert and --tls-key, or --allow-plain-http behind a proxy that ends TLS.
SIGHUP reads the allowed signers again; SIGTERM or SIGINT stops it, letting
the requests in hand finish. One JSON line per request goes to standard error.
Several instances may share one PostgreSQL database (--database) and one
objects folder (--data); see docs/serve.md.

VERIFIED means the three files agree with each other: not who made them, nor
that what they claim is true. See talvane(1) and docs/serve.md.)";

// Token names appear in logs, pages and the sets' JSON: short, and plain.
bool is_token_name(const std::string& name) {
  // The size test bounds bytes, and the explicit ranges keep the answer independent of the locale.
  // Spaces, tabs, line feeds and bytes above 127 all fail, so an accepted name can be printed as
  // it stands.
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '@';
  });
}

// Prints the reason and hands back the status, so a callback can report and set `status` in one
// return statement.
int failed(const std::string& why) {
  std::fprintf(stderr, "talvane serve token: %s\n", why.c_str());
  return kFailedStatus;
}

// --data and --database, as `serve` and each token command take them. The
// connection string is read before anything connects: a password in it is a
// usage error, since the process list shows every argument.
void add_storage_options(CLI::App& command, serve::DatabaseLocation& location, const char* data_help) {
  command.add_option("--data", location.data_folder, data_help)->type_name("DIR");
  // The validator's empty string means the text is accepted; anything else becomes the usage
  // error. CLI11 runs it while parsing, ahead of the callbacks that open the database.
  command
      .add_option("--database", location.database,
                  "A PostgreSQL connection string (postgresql://HOST/DB or \"host=... dbname=...\"), shared by "
                  "several instances; the password from PGPASSFILE or PGPASSWORD. Default: SQLite in --data")
      ->type_name("CONNINFO")
      ->check(CLI::Validator(
          [](const std::string& text) { return store::connection_string_problem(text).value_or(""); }, "CONNINFO"));
  // Zero is refused as well as anything above 1000, so an instance cannot be told to keep no
  // connections.
  command.add_option("--database-connections", location.database_connections,
                     "With --database: connections this instance keeps open (default: 16)")
      ->check(CLI::Range(1U, 1000U));
}

// A token command needs its database: PostgreSQL, or SQLite in a data folder.
void require_database(const serve::DatabaseLocation& location) {
  // Either option will do, which a plain required() on one of them cannot express. Thrown from a
  // callback, the error still leaves through CLI11's parse like any other missing option.
  if (location.database.empty() && location.data_folder.empty()) {
    throw CLI::RequiredError("--data or --database");
  }
}

// The three callbacks share one shape: require a database, open it, make a single store call, then
// set `status`. They hold `status` by reference, so it must outlive the parsing of the app.
void add_token_commands(CLI::App& serve, int& status) {
  CLI::App* token = serve.add_subcommand("token", "Make, list and revoke the tokens that may call the service.");
  token->require_subcommand(1);
  // The options write through references to these objects, and the callbacks' copies of the
  // pointers keep them alive after this function returns. One set serves all three commands
  // because exactly one of them can run. It is separate from the storage options of `serve`
  // itself: a --data given before `token` does not reach it.
  auto location = std::make_shared<serve::DatabaseLocation>();
  constexpr const char* kDataHelp = "The service's data folder (its SQLite database; not needed with --database)";
  auto name = std::make_shared<std::string>();
  auto role = std::make_shared<std::string>();

  CLI::App* add = token->add_subcommand("add", "Make a token; it is printed once, alone, on standard output.");
  add_storage_options(*add, *location, kDataHelp);
  add->add_option("--name", *name, "The token's name, shown in logs and on sets (letters, digits, . _ - @)")
      ->required()
      ->check(CLI::Validator([](const std::string& text) { return is_token_name(text) ? "" : "not a token name"; },
                             "NAME"));
  add->add_option("--role", *role, "submit: upload and read its own sets; review: also read every set")
      ->required()
      ->check(CLI::IsMember({"submit", "review"}));
  add->callback([&status, location, name, role] {
    require_database(*location);
    Result<std::unique_ptr<store::Store>, std::string> database = serve::open_database(*location);
    // The cast to void lets the callback assign the status and leave in one statement, though it
    // returns nothing.
    if (!database) return void(status = failed(database.error()));
    const std::optional<std::string> secret = serve::new_secret();
    if (!secret) return void(status = failed("the random generator gave no token"));
    // The role is dereferenced untested because IsMember has let through only "submit" or
    // "review"; a role added to that list must also be known to role_named. The store receives the
    // digest, never the secret itself.
    Result<store::TokenRecord, store::StoreError> added =
        (*database)->add_token(*name, *store::role_named(*role), serve::secret_digest(*secret));
    // A taken name is an ordinary mistake, so it gets its own message; other failures pass on the
    // store's words. The name needs no display_text here, having passed is_token_name.
    if (!added) {
      return void(status = failed(added.error().kind == store::StoreError::Kind::Conflict
                                      ? "a token named " + *name + " exists already"
                                      : added.error().message));
    }
    // Printed only once the store has accepted the token, so a failed add shows no secret.
    // Standard output carries the token alone, which lets a script capture it; the notice goes to
    // standard error.
    std::printf("%s\n", secret->c_str());
    std::fflush(stdout);
    std::fprintf(stderr,
                 "talvane serve token: made the %s token %s; it is shown only now (only its digest is kept)\n",
                 role->c_str(), name->c_str());
    status = kSuccessStatus;
  });

  CLI::App* list = token->add_subcommand("list", "List the tokens' names, roles and creation times (never the tokens).");
  add_storage_options(*list, *location, kDataHelp);
  list->callback([&status, location] {
    require_database(*location);
    Result<std::unique_ptr<store::Store>, std::string> database = serve::open_database(*location);
    if (!database) return void(status = failed(database.error()));
    Result<std::vector<store::TokenRecord>, store::StoreError> tokens = (*database)->list_tokens();
    if (!tokens) return void(status = failed(tokens.error().message));
    // With no tokens this prints nothing and still succeeds. Names accepted by `add` hold no tab
    // or line feed, so each line splits cleanly into three columns.
    for (const store::TokenRecord& record : *tokens) {
      std::printf("%s\t%s\t%s\n", record.name.c_str(), store::role_name(record.role), record.created.c_str());
    }
    status = kSuccessStatus;
  });

  CLI::App* revoke = token->add_subcommand("revoke", "Revoke a token: refused at once, its sessions ended.");
  add_storage_options(*revoke, *location, kDataHelp);
  revoke->add_option("--name", *name, "The token's name")->required();
  revoke->callback([&status, location, name] {
    require_database(*location);
    Result<std::unique_ptr<store::Store>, std::string> database = serve::open_database(*location);
    if (!database) return void(status = failed(database.error()));
    // Two separate outcomes: an error means the store failed, while false means no token had that
    // name. Both end with the failed status.
    Result<bool, store::StoreError> revoked = (*database)->revoke_token(*name);
    if (!revoked) return void(status = failed(revoked.error().message));
    // The name given to `revoke` is not checked against is_token_name, so it may hold control
    // characters and goes through display_text before it is shown.
    if (!*revoked) return void(status = failed("no token is named " + display_text(*name)));
    std::fprintf(stderr, "talvane serve token: revoked %s\n", display_text(*name).c_str());
    status = kSuccessStatus;
  });
}

// "HOST:PORT", "[V6]:PORT" or ":PORT"; false when it is none of them.
bool read_listen(const std::string& text, serve::ServeOptions& options) {
  // The last colon splits host from port, since an IPv6 address has colons of its own:
  // "[::1]:8080" gives "[::1]" and "8080", and the brackets then come off to leave "::1".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  // The size test must come first, as front() and back() may not be called on an empty string.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::optional<std::uint64_t> port = decimal_number(text.substr(colon + 1));
  if (!port || *port > 65535 || host.empty()) return false;
  // The options are written only after every test has passed, so refused text leaves them
  // unchanged.
  options.host = host;
  // The port is at most 65535 here, so the cast loses nothing. Port 0 gets through too and asks
  // for any free port.
  options.port = static_cast<int>(*port);
  return true;
}

}  // namespace

void add_serve_command(CLI::App& app, int& status) {
  CLI::App* serve = app.add_subcommand("serve", "Run the review service: receive sets over HTTP, verify and keep them.");
  // No subcommand runs the service, and one runs a token command; the callback below tells the two
  // apart.
  serve->require_subcommand(0, 1);
  serve->footer(kServeFooter);
  auto options = std::make_shared<serve::ServeOptions>();
  // These defaults are set before parsing and stay in place when --namespace or --jobs is not
  // given.
  options->namespace_name = std::string(kEvidenceNamespace);
  options->jobs = usable_processors();
  auto listen = std::make_shared<std::string>("127.0.0.1:8080");
  auto max_upload = std::make_shared<std::string>();
  add_storage_options(*serve, options->storage,
                      "The data folder: objects/ (shared by every instance), and talvane.db without --database "
                      "(created when missing)");
  serve->add_option("--listen", *listen, "The address to listen on (default: 127.0.0.1:8080; port 0: any free port)")
      ->type_name("HOST:PORT");
  serve->add_option("--jobs", options->jobs, "Sets verified at once (default: the CPUs this process may use)")
      ->check(CLI::Range(1U, 1024U));
  CLI::Option* signers =
      serve->add_option("--allowed-signers", options->allowed_signers,
                        "Check each manifest's SSH signature against this allowed-signers file (read again on SIGHUP)")
          ->type_name("FILE");
  serve->add_option("--namespace", options->namespace_name, "The namespace signatures must be made in")
      ->type_name("NS")
      ->needs(signers);
  // Kept as text until the callback, so that an absent option leaves the limit already in the
  // options alone.
  serve->add_option("--max-upload-bytes", *max_upload, "The largest file an upload may hold (default: 1073741824)")
      ->check(decimal_number_check("bytes", "N"));
  CLI::Option* cert = serve->add_option("--tls-cert", options->tls_cert, "Serve HTTPS with this certificate (PEM)")
                          ->type_name("FILE");
  CLI::Option* key =
      serve->add_option("--tls-key", options->tls_key, "The certificate's private key (PEM)")->type_name("FILE");
  // Each option requires the other, so later code can test the certificate alone and know that the
  // key was given too.
  cert->needs(key);
  key->needs(cert);
  serve->add_flag("--allow-plain-http", options->allow_plain_http,
                  "Serve plain HTTP on an address other than loopback (behind a proxy that ends TLS)");
  serve->add_flag("--metrics-public", options->metrics_public,
                  "Serve /metrics on an address other than loopback too");
  add_token_commands(*serve, status);

  serve->callback([serve, &status, options, listen, max_upload] {
    // CLI11 runs the chosen subcommand's callback before its parent's. Without this return, a
    // finished token command would go on to the service's own checks and start.
    if (serve->get_subcommands().size() != 0) return;  // a token command ran
    // Unlike the token commands, the service needs the folder even with --database, because the
    // objects are kept there.
    if (options->storage.data_folder.empty()) throw CLI::RequiredError("--data");
    // Must come before the loopback test, which looks at the host this call stores.
    if (!read_listen(*listen, *options)) {
      throw CLI::ValidationError("--listen", "expected HOST:PORT, e.g. 127.0.0.1:8080 or [::1]:8080");
    }
    // Dereferenced untested: the option's check has to refuse whatever decimal_number cannot read.
    if (!max_upload->empty()) options->max_upload_bytes = *decimal_number(*max_upload);
    if (!serve::is_loopback_host(options->host) && options->tls_cert.empty() && !options->allow_plain_http) {
      throw CLI::ValidationError(
          "--listen", options->host +
                          " is not a loopback address: serve HTTPS (--tls-cert, --tls-key) or say --allow-plain-http "
                          "when a proxy in front ends TLS");
    }
    // Blocks until the service has stopped or failed to start, so parsing the command line does
    // not return before then.
    status = run_service(*options);
  });
}

}  // namespace talvane::cli

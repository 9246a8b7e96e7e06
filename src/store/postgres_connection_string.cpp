/*
 * Has libpq parse the string without connecting, then looks through the parsed options for a
 * password; the first problem found comes back as text.
 */
#include "store/postgres_connection_string.hpp"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

namespace talvane::store {

std::optional<std::string> connection_string_problem(const std::string& connection) {
  char* parse_error = nullptr;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(connection.c_str(), &parse_error), &PQconninfoFree);
  if (!options) {
    // Copied before PQfreemem releases libpq's text; a null text means memory ran out.
    std::string why = parse_error != nullptr ? parse_error : "out of memory";
    PQfreemem(parse_error);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return "not a PostgreSQL connection string: " + why;
  }
  // Only options the string itself sets have a value here, so a PGPASSWORD in the environment
  // passes.
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr && option->val[0] != '\0') {
      return "the connection string holds a password, which every user of this machine can read in the process "
             "list: put it in PGPASSFILE (or ~/.pgpass) or PGPASSWORD instead";
    }
  }
  return std::nullopt;
}

}  // namespace talvane::store

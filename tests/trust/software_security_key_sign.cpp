// Signs a file with a software security key saved by SoftwareSecurityKey::save,
// called as ssh-keygen is for signing (`-Y sign -n NAMESPACE -f KEY [--] FILE`), and
// writes FILE.sig as ssh-keygen does: the stand-in for an authenticator the
// recording tests sign with.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "trust/software_security_key.hpp"

int main(int argc, char** argv) {
  // The recorder ends its options with "--", so that a file named "-..." is a file.
  const bool dashes = argc == 9 && std::string_view(argv[7]) == "--";
  if ((argc != 8 && !dashes) || std::string_view(argv[1]) != "-Y" || std::string_view(argv[2]) != "sign" ||
      std::string_view(argv[3]) != "-n" || std::string_view(argv[5]) != "-f") {
    std::cerr << "usage: software_security_key_sign -Y sign -n NAMESPACE -f KEY [--] FILE\n";
    return 2;
  }
  const char* const file = argv[dashes ? 8 : 7];
  const std::optional<talvane::testing::SoftwareSecurityKey> key = talvane::testing::SoftwareSecurityKey::load(argv[6]);
  if (!key) {
    std::cerr << "no software security key in " << argv[6] << '\n';
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << file << '\n';
    return 1;
  }
  const std::string message{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  talvane::testing::SecurityKeySigning signing;
  signing.namespace_name = argv[4];
  std::ofstream(std::string(file) + ".sig", std::ios::binary) << key->sign(message, signing);
  return 0;
}

// Signs a file with a software security key saved by SoftwareSecurityKey::save,
// called as ssh-keygen is for signing (`-Y sign -n NAMESPACE -f KEY FILE`), and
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
  if (argc != 8 || std::string_view(argv[1]) != "-Y" || std::string_view(argv[2]) != "sign" ||
      std::string_view(argv[3]) != "-n" || std::string_view(argv[5]) != "-f") {
    std::cerr << "usage: software_security_key_sign -Y sign -n NAMESPACE -f KEY FILE\n";
    return 2;
  }
  const std::optional<talvane::testing::SoftwareSecurityKey> key = talvane::testing::SoftwareSecurityKey::load(argv[6]);
  if (!key) {
    std::cerr << "no software security key in " << argv[6] << '\n';
    return 1;
  }
  std::ifstream in(argv[7], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[7] << '\n';
    return 1;
  }
  const std::string message{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  talvane::testing::SecurityKeySigning signing;
  signing.namespace_name = argv[4];
  std::ofstream(std::string(argv[7]) + ".sig", std::ios::binary) << key->sign(message, signing);
  return 0;
}

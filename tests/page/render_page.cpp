// Writes the HTML page of one evidence set, until `talvane inspect --html`
// does: render_page MANIFEST LOG ASSET PAGE (docs/inspect-page.sh uses it).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "page/page_of_set.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: render_page MANIFEST LOG ASSET PAGE\n";
    return 2;
  }
  const std::string page = talvane::testing::page_of_set({argv[1], argv[2], argv[3]});
  std::ofstream out(argv[4], std::ios::binary);
  out << page;
  out.close();
  if (!out) {
    std::cerr << "render_page: cannot write " << argv[4] << '\n';
    return 1;
  }
  return 0;
}

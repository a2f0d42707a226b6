// skerrow: the program's entry. The first argument alone chooses the role.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  std::string_view role = argc > 1 ? argv[1] : "";
  if (role == "-version") {
    std::printf("%s\n", VELTRIN_VERSION);
    return 0;
  }
  if (role == "-uninstall") return 1;
  return 0;
}

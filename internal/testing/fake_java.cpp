#include "testing/fake_java.h"

#include <unistd.h>

#include <cerrno>

#include "base/file.h"

namespace testkit {

std::string FakeGameProgram() { return FAKEGAME_PROGRAM; }

base::Error FakeJavaHome(const std::string& home, std::string_view version) {
  RETURN_IF_ERROR(base::MakeDirs(base::JoinPath(home, "bin")));
  RETURN_IF_ERROR(base::MakeDirs(base::JoinPath(home, "lib")));
  std::string java = base::JoinPath(home, "bin/java");
  if (unlink(java.c_str()) != 0 && errno != ENOENT) {
    return base::Error::FromErrno("remove " + java, errno);
  }
  if (symlink(FakeGameProgram().c_str(), java.c_str()) != 0) {
    return base::Error::FromErrno("link " + java, errno);
  }
  RETURN_IF_ERROR(base::WriteFileAtomic(base::JoinPath(home, "lib/libjli.so"), ""));
  std::string v(version);
  return base::WriteFileAtomic(base::JoinPath(home, "release"),
                               "IMPLEMENTOR=\"Fake\"\nJAVA_VERSION=\"" + v +
                                   "\"\nJAVA_RUNTIME_VERSION=\"" + v + "+11-LTS\"\n");
}

}  // namespace testkit

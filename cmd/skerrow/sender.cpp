#include "shell.h"

namespace skerrow {

std::function<void(const base::Context&, const agent::SenderFeed&)> BackupSender(
    const std::string&, std::shared_ptr<base::Logger>) {
  return {};
}

}  // namespace skerrow

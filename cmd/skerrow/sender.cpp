#include "storage/sender.h"

#include "shell.h"

namespace skerrow {

std::function<void(const base::Context&, const agent::SenderFeed&)> BackupSender(
    const std::string& data, std::shared_ptr<base::Logger> log) {
  return [data, log](const base::Context& ctx, const agent::SenderFeed& feed) {
    storage::RunSender(ctx, data, feed.States, feed.Extra, log);
  };
}

}  // namespace skerrow

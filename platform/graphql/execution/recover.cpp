// The default recovery function: the fault's text and the stack trace go to the log only.
#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace.hpp>
#include <cstdio>

#include "platform/graphql/execution/executor.h"
#include "platform/log/log.h"

namespace platform::graphql::execution {

GraphQLError DefaultRecover(std::string_view fault, std::string_view request_id) {
  namespace log = platform::log;
  std::string trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  if (log::CurrentFormat() == log::Format::kJson) {
    const log::Field fields[] = {{"stack", trace}};
    log::Write({log::Level::kError, fault, {request_id}, fields});
  } else {
    std::string text(fault);
    text += "\n\n";
    text += trace;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  return GraphQLError(std::string(kInternalSystemError));
}

}  // namespace platform::graphql::execution

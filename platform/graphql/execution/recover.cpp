// The default recovery function: the fault's text and the stack trace go to standard error only.
#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace.hpp>
#include <cstdio>

#include "platform/graphql/execution/executor.h"

namespace platform::graphql::execution {

GraphQLError DefaultRecover(std::string_view fault) {
  std::string text(fault);
  text += "\n\n";
  text += boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return GraphQLError("internal system error");
}

}  // namespace platform::graphql::execution

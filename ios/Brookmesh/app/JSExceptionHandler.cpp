/*
 * Logs each script exception the exceptions module reports, soft or fatal alike, with its message
 * and its stack rendered within the log's line limit; the exception id is ignored.
 */
#include "JSExceptionHandler.h"

#include "foundation/Log.h"

using platform::Log;

// Logs the handler's release, showing when the delegate stopped holding it.
JSExceptionHandler::~JSExceptionHandler() { Log::write("JSExceptionHandler dealloc"); }

void JSExceptionHandler::handleSoftJSExceptionWithMessage(const std::string& message, const platform::Array& stack,
                                                          int /*exceptionId*/) {
  Log::format("SoftJSException message:%s,stack:%s", message.c_str(), platform::Value(stack).description(Log::kLineLimit).c_str());
}

void JSExceptionHandler::handleFatalJSExceptionWithMessage(const std::string& message,
                                                           const platform::Array& stack, int /*exceptionId*/) {
  Log::format("FatalJSException message:%s,stack:%s", message.c_str(), platform::Value(stack).description(Log::kLineLimit).c_str());
}

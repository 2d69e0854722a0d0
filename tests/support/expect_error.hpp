// Checks that a call throws the given exception type with exactly the message.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace spectrova::testing {

template <typename Exception>
void expect_error(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

}  // namespace spectrova::testing

// One lark-cloud per test suite, with a client for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cloud_process.h"

namespace lark::test {

class CloudTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start(); }
  // Starts the suite's lark-cloud with `extra` arguments; a suite that needs more than the
  // defaults calls it from its own SetUpTestSuite.
  static void start(std::vector<std::string> extra = {}) {
    server_ = std::make_unique<CloudProcess>(std::move(extra));
    ASSERT_TRUE(server_->ok()) << "lark-cloud did not start: " << server_->listening_line();
  }
  static void TearDownTestSuite() {
    if (server_) {
      EXPECT_EQ(server_->stop(), 0) << "lark-cloud did not stop cleanly";
    }
    server_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->ok());
    api_ = std::make_unique<Api>(server_->port());
  }

  Api& api() { return *api_; }
  static CloudProcess& server() { return *server_; }

 private:
  static inline std::unique_ptr<CloudProcess> server_;
  std::unique_ptr<Api> api_;
};

}  // namespace lark::test

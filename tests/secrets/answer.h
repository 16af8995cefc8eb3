// Reading what `larkwell-studio call` answered: the last line of its output, {"ok":…} or {"err":…}.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/json.h"
#include "support/process.h"

namespace lark::test {

struct Answer {
  bool ok = false;
  json value;       // the result when ok
  std::string err;  // the error string otherwise
};

inline Answer answer_of(const ProcessResult& r) {
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const auto nl = out.rfind('\n');
  json line = parse_json(nl == std::string::npos ? out : out.substr(nl + 1));
  Answer a;
  if (line.is_object() && line.contains("ok")) {
    a.ok = true;
    a.value = line["ok"];
  } else if (line.is_object() && line.contains("err") && line["err"].is_string()) {
    a.err = line["err"].get<std::string>();
  } else {
    ADD_FAILURE() << "no answer line; exit " << r.exit_code << "\nstdout: " << r.out << "\nstderr: " << r.err;
  }
  return a;
}

// Arguments go through standard input: a single command-line argument is limited to 128 KiB.
inline Answer call(const std::string& name, const json& args, const std::map<std::string, std::string>& env) {
  return answer_of(run_process({LARK_BINARY, "call", name, "-"}, env, to_text(args)));
}

}  // namespace lark::test

// The command lines of the `pellix` tool the program agrees to run; everything else is refused
// before a process starts, with a sentence naming the command line and the reason.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellix {

enum class ValueCheck { None, HarnessName, HarnessList, Slug, CredentialHarness };

struct FlagRule {
  std::string_view name;
  ValueCheck value;  // None: a switch that stands alone
};

struct SidecarRule {
  std::vector<std::string_view> words;
  std::vector<FlagRule> flags;
  std::vector<std::string_view> required;
  bool marks_activity = false;
};

// The rows, tried from the top.
const std::vector<SidecarRule>& sidecar_rules();

// The five harness names, in order.
std::span<const std::string_view> harness_names();

bool is_harness_name(std::string_view value);
bool is_harness_list(std::string_view value);
bool is_slug(std::string_view value);
bool is_credential_harness(std::string_view value);

// The matched row, or "Pellix does not run `pellix {arguments}`: {reason}".
Result<const SidecarRule*> check_sidecar_args(const std::vector<std::string>& args);

// A value as the refusal shows it: quoted, with quotes, backslashes and control characters escaped.
std::string quote_value(std::string_view value);

}  // namespace pellix

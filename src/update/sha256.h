// SHA-256 of bytes handed over piece by piece, for the updater's record of what it installed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pellix {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added, in lower-case hexadecimal; call once.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pellix

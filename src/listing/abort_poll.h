// A call that takes a waiting key and ends the run itself on Escape, handed
// to the work that must stay open to the operator: the record loop at the top
// of every pass, and the tag removal within one long line.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>

namespace picdims {

// Refers to the caller's function object, which must outlive the call it is
// passed to.
class AbortPoll {
 public:
  template <typename Poll>
    requires(std::invocable<Poll&> && !std::same_as<std::remove_cvref_t<Poll>, AbortPoll>)
  AbortPoll(Poll&& poll)  // NOLINT(google-explicit-constructor): passed as a plain lambda
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(poll)))),
        call_([](void* object) { (*static_cast<std::remove_reference_t<Poll>*>(object))(); }) {}
  void operator()() const { call_(object_); }

 private:
  void* object_;
  void (*call_)(void*);
};

}  // namespace picdims

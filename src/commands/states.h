#pragma once
// The shell's registry of shared states, looked up by type. Each registered type has one
// parameter name, by which commands list it and a missing state is reported; a new kind of state
// is added with one `StateName` specialisation beside its forward declaration below.
//
// Thread-safety: the registry's lock is held only while a state is found or put; the state itself
// is shared (never copied) and guards its own data.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace sorvenda::app {
struct CoreState;
struct MiniWindowState;
}  // namespace sorvenda::app
namespace sorvenda::update {
class UpdateTracker;
}

namespace sorvenda::commands {

template <class State>
struct StateName;  // no name: not a shared state

template <>
struct StateName<app::CoreState> {
    static constexpr std::string_view value = "core";
};

template <>
struct StateName<update::UpdateTracker> {
    static constexpr std::string_view value = "tracker";
};

template <>
struct StateName<app::MiniWindowState> {
    static constexpr std::string_view value = "surfaces";
};

// The rejection of a command whose state is not registered.
std::string state_not_registered_text(std::string_view state_name, std::string_view command);

class StateRegistry {
  public:
    // Registers or replaces the state of that type.
    template <class State>
    void put(std::shared_ptr<State> state) {
        std::scoped_lock lock(mutex_);
        states_[std::type_index(typeid(State))] = std::shared_ptr<void>(std::move(state));
    }

    // The registered state of that type, or null.
    template <class State>
    std::shared_ptr<State> get() const {
        std::scoped_lock lock(mutex_);
        auto it = states_.find(std::type_index(typeid(State)));
        if (it == states_.end())
            return nullptr;
        return std::static_pointer_cast<State>(it->second);
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;  // guarded by mutex_
};

}  // namespace sorvenda::commands

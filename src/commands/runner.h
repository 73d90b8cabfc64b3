#pragma once
// Runners made from a command function's signature: `invoke<fn, "key", …>` reads the function's
// parameters in order (a shared state by its type, the application handle from the call, each
// other parameter as the argument under the next key, its kind from the parameter's type), stops
// at the first that cannot be read with that rejection, otherwise calls the function and answers
// the call with its value or its error text. Every path answers exactly once.
//
// Include only where the command table is written: it pulls in nlohmann.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "commands/command_result.h"
#include "commands/dispatch.h"
#include "commands/page_call.h"
#include "commands/states.h"
#include "store/db.h"

namespace sorvenda::commands {

// An argument key as a template parameter.
template <std::size_t N>
struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) {  // NOLINT: implicit on purpose, for "key" literals
        for (std::size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
    constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

namespace detail {

template <class T, class = void>
struct IsState : std::false_type {};
template <class T>
struct IsState<T, std::void_t<decltype(StateName<T>::value)>> : std::true_type {};

template <class P>
struct Param {
    using Bare = std::remove_cvref_t<P>;
    static constexpr bool is_state = IsState<Bare>::value;
    static constexpr bool is_app = std::is_same_v<Bare, AppHandle>;
    static constexpr bool is_argument = !is_state && !is_app;
    using Held = std::conditional_t<is_state, std::shared_ptr<Bare>,
                                    std::conditional_t<is_app, AppHandle*, Bare>>;

    static decltype(auto) pass(Held& held) {
        if constexpr (is_state || is_app)
            return (*held);
        else
            return std::move(held);
    }
};

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
    static_assert(std::is_same_v<R, CommandResult> || std::is_same_v<R, TextCommandResult> ||
                      std::is_same_v<R, LaterCommandResult>,
                  "a command function answers CommandResult, TextCommandResult or "
                  "LaterCommandResult");
    static constexpr std::size_t argument_count =
        (std::size_t{0} + ... + (Param<A>::is_argument ? 1 : 0));
    using Params = std::tuple<A...>;
};

template <class P>
bool read_param(std::string_view command, PageCall& call, const StateRegistry& states,
                std::string_view key, std::optional<typename Param<P>::Held>& slot,
                std::string& rejection) {
    using T = typename Param<P>::Bare;
    if constexpr (Param<P>::is_state) {
        auto state = states.get<T>();
        if (!state) {
            rejection = state_not_registered_text(StateName<T>::value, command);
            return false;
        }
        slot.emplace(std::move(state));
    } else if constexpr (Param<P>::is_app) {
        // The shell gives every call its handle; a call without one cannot reach a command
        // that needs it.
        if (!call.app) {
            rejection = state_not_registered_text("app", command);
            return false;
        }
        slot.emplace(call.app.get());
    } else {
        auto value = read_argument<T>(command, key, call.payload);
        if (!value) {
            rejection = std::move(value.error());
            return false;
        }
        slot.emplace(std::move(*value));
    }
    return true;
}

template <class Result>
void answer(PageCall& call, Result result) {
    if (!result)
        call.resolver.reject(result.error());
    else if constexpr (std::is_same_v<Result, TextCommandResult>)
        call.resolver.resolve_json_text(std::move(result->text));
    else
        call.resolver.resolve(*result);
}

template <auto Fn, std::size_t K, class... A, std::size_t... I>
void run([[maybe_unused]] std::string_view command, PageCall& call,
         [[maybe_unused]] const StateRegistry& states, [[maybe_unused]] TaskPool& tasks,
         const std::array<std::string_view, K>& keys, std::tuple<A...>*,
         std::index_sequence<I...>) {
    static constexpr std::array<bool, sizeof...(A)> is_argument{Param<A>::is_argument...};
    [[maybe_unused]] const auto key_of = [&keys](std::size_t param) {
        std::size_t index = 0;
        for (std::size_t j = 0; j < param; ++j)
            index += is_argument[j] ? 1 : 0;
        return is_argument[param] ? keys[index] : std::string_view();
    };
    std::tuple<std::optional<typename Param<A>::Held>...> held;
    std::string rejection;
    const bool read =
        (read_param<A>(command, call, states, key_of(I), std::get<I>(held), rejection) && ...);
    if (!read) {
        call.resolver.reject(rejection);
        return;
    }
    // The whole command, its rest included, waits no longer than its budget for another
    // program's lock on the store, however many statements it runs.
    const store::LockWaitScope lock_waits;
    auto result = Fn(Param<A>::pass(*std::get<I>(held))...);
    if constexpr (std::is_same_v<decltype(result), LaterCommandResult>) {
        if (!result) {
            call.resolver.reject(result.error());
            return;
        }
        // Written already: a pool that cannot take the rest must not make it read as refused.
        submit_answering(
            tasks, std::move(call),
            [rest = std::move(*result),
             budget = store::LockWaitScope::current()](PageCall& later) mutable {
                const store::LockWaitScope lock_waits(std::move(budget));
                answer(later, rest());
            },
            WhenRefused::RunHere);
    } else {
        answer(call, std::move(result));
    }
}

}  // namespace detail

template <auto Fn, Key... Keys>
void invoke(std::string_view command, PageCall& call, const StateRegistry& states,
            TaskPool& tasks) {
    using Sig = detail::Signature<decltype(Fn)>;
    static_assert(Sig::argument_count == sizeof...(Keys),
                  "one key per argument parameter of the command function");
    using Params = typename Sig::Params;
    static constexpr std::array<std::string_view, sizeof...(Keys)> keys{Keys.view()...};
    detail::run<Fn>(command, call, states, tasks, keys, static_cast<Params*>(nullptr),
                    std::make_index_sequence<std::tuple_size_v<Params>>{});
}

}  // namespace sorvenda::commands

#pragma once

#include <functional>
#include <memory>
#include <utility>

// A callable property: a function of an object that it holds weakly. Once the object is gone
// every call does nothing and returns 0, false, none or an empty value.
template <class Signature>
class WeakCallable;

template <class R, class... A>
class WeakCallable<R(A...)> {
public:
    WeakCallable() = default;
    template <class Owner>
    WeakCallable(const std::shared_ptr<Owner>& owner, R (Owner::*method)(A...))
        : fn([weak = std::weak_ptr<Owner>(owner), method](A... args) -> R {
              if (std::shared_ptr<Owner> o = weak.lock()) return ((*o).*method)(std::forward<A>(args)...);
              return R();
          }) {}
    template <class Owner>
    WeakCallable(const std::shared_ptr<Owner>& owner, R (Owner::*method)(A...) const)
        : fn([weak = std::weak_ptr<Owner>(owner), method](A... args) -> R {
              if (std::shared_ptr<Owner> o = weak.lock()) return ((*o).*method)(std::forward<A>(args)...);
              return R();
          }) {}

    R operator()(A... args) const { return fn ? fn(std::forward<A>(args)...) : R(); }
    explicit operator bool() const { return bool(fn); }

private:
    std::function<R(A...)> fn;
};

#pragma once

// Typed bus events and their fifteen payload bases. Each catalogue leaf derives from one
// base and adds its type number; the base fixes the value's type and its text encoding.
// Included by every module that publishes or handles an event: keep it small.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/currency.hpp"
#include "messaging/raw_event.hpp"

namespace brisq::messaging {

using record_ptr = std::shared_ptr<const messaging::raw_event>;

// Events are plain objects built in place and destroyed as their own type: no virtual
// destructor, and no deletion through a base pointer.
class event {
public:
    std::string sender;

    virtual messaging::mt topic() const = 0;
    virtual std::string payload() const = 0;
    virtual std::string source() const = 0;
    virtual void parse(record_ptr const& record) = 0;

    // A new record holding topic(), sender, payload() and source(), ready to publish.
    std::shared_ptr<messaging::raw_event> raw_event() const;

protected:
    event() = default;
    explicit event(record_ptr const& record);
    event(event const&) = default;
    event& operator=(event const&) = default;
    ~event() = default;
};

class void_event : public event {
public:
    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    void_event() = default;
    explicit void_event(record_ptr const& record);
    ~void_event() = default;
};

class bool_event : public event {
public:
    bool value{false};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    explicit bool_event(bool v);
    explicit bool_event(record_ptr const& record);
    ~bool_event() = default;
};

class integer_event : public event {
public:
    std::int32_t value{0};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    explicit integer_event(std::int32_t v);
    explicit integer_event(record_ptr const& record);
    ~integer_event() = default;
};

class uint64_event : public event {
public:
    std::uint64_t value{0};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    explicit uint64_event(std::uint64_t v);
    explicit uint64_event(record_ptr const& record);
    ~uint64_event() = default;
};

class double_event : public event {
public:
    double value{0.0};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    explicit double_event(double v);
    explicit double_event(record_ptr const& record);
    ~double_event() = default;
};

class string_event : public event {
public:
    std::string value;

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    explicit string_event(std::string const& v);
    explicit string_event(record_ptr const& record);
    ~string_event() = default;
};

// Items joined by 0x1F; an empty item travels as one blank.
class string_vector_event : public event {
public:
    std::vector<std::string> items;

    std::string payload() const override;
    std::string source() const override;
    // Appends to the items already there.
    void parse(record_ptr const& record) override;

protected:
    explicit string_vector_event(std::vector<std::string> v);
    explicit string_vector_event(record_ptr const& record);
    ~string_vector_event() = default;
};

// Built only; parse() exists for completeness and appends.
class double_vector_event : public event {
public:
    std::vector<double> items;

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    explicit double_vector_event(std::vector<double> v);
    ~double_vector_event() = default;
};

// The symbol-keyed bases put the symbol first in the payload and also in source().
class symbol_void_event : public event {
public:
    std::string symbol;

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    explicit symbol_void_event(record_ptr const& record);
    ~symbol_void_event() = default;
};

class symbol_boolean_event : public event {
public:
    std::string symbol;
    bool value{false};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    symbol_boolean_event(std::string const& symbol, bool const& v);
    explicit symbol_boolean_event(record_ptr const& record);
    ~symbol_boolean_event() = default;
};

class symbol_integer_event : public event {
public:
    std::string symbol;
    std::int64_t value{0};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    symbol_integer_event(std::string const& symbol, std::int64_t v);
    explicit symbol_integer_event(record_ptr const& record);
    ~symbol_integer_event() = default;
};

// Six decimals, where double_event has eight.
class symbol_double_event : public event {
public:
    std::string symbol;
    double value{0.0};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    symbol_double_event(std::string const& symbol, double const& v);
    explicit symbol_double_event(record_ptr const& record);
    ~symbol_double_event() = default;
};

class symbol_string_event : public event {
public:
    std::string symbol;
    std::string value;

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    symbol_string_event(std::string const& symbol, std::string const& v);
    explicit symbol_string_event(record_ptr const& record);
    ~symbol_string_event() = default;
};

// Carries the amount at its own precision: built from an amount, it keeps that amount's
// precision and unit; parsed, it has the unit's default precision.
template <class U>
class currency_event : public event {
public:
    currency::Currency<U> amount;

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    explicit currency_event(currency::Currency<U> const& a);
    explicit currency_event(record_ptr const& record);
    ~currency_event() = default;
};

// Always at the unit's default precision: the argument's value only is taken over.
template <class U>
class symbol_currency_event : public event {
public:
    std::string symbol;
    currency::Currency<U> amount;

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    symbol_currency_event(std::string const& symbol, currency::Currency<U> const& a);
    explicit symbol_currency_event(record_ptr const& record);
    ~symbol_currency_event() = default;
};

// Defined once in event.cpp for the six units.
extern template class currency_event<currency::USD>;
extern template class currency_event<currency::ASSET>;
extern template class currency_event<currency::CONT>;
extern template class currency_event<currency::PTS>;
extern template class currency_event<currency::NPTS>;
extern template class currency_event<currency::PERCENT>;
extern template class symbol_currency_event<currency::USD>;
extern template class symbol_currency_event<currency::ASSET>;
extern template class symbol_currency_event<currency::CONT>;
extern template class symbol_currency_event<currency::PTS>;
extern template class symbol_currency_event<currency::NPTS>;
extern template class symbol_currency_event<currency::PERCENT>;

}  // namespace brisq::messaging

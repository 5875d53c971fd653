/*
 * Converts payload values to and from text: fixed decimals, std::sto readers, and joins and splits
 * on US for symbol-first and list payloads. join_items and split_items pair up, with an empty item
 * crossing as one blank.
 */
#include "messaging/payload_text.hpp"

#include "core/commons.hpp"

namespace brisq::messaging::payload_text {

std::string fixed(double value, int decimals) { return commons::to_string_with_precision(value, decimals); }

// These readers throw std::invalid_argument when the text has no leading number and
// std::out_of_range on overflow. Trailing text is ignored, so "12ab" reads 12.
std::int32_t read_int32(std::string const& text) { return std::stoi(text); }
std::int64_t read_int64(std::string const& text) { return std::stoll(text); }
std::uint64_t read_uint64(std::string const& text) { return std::stoull(text); }
double read_double(std::string const& text) { return std::stod(text); }

std::pair<std::string, std::string> split_symbol(std::string const& payload) {
    auto const at = payload.find(US);
    // With no separator, the whole payload is both symbol and rest. Otherwise only the first
    // separator splits.
    if (at == std::string::npos) return {payload, payload};
    return {payload.substr(0, at), payload.substr(at + 1)};
}

std::string join_symbol(std::string const& symbol, std::string const& rest) {
    std::string out;
    out.reserve(symbol.size() + 1 + rest.size());
    out += symbol;
    out += US;
    out += rest;
    return out;
}

std::string join_items(std::vector<std::string> const& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += US;
        out += items[i].empty() ? std::string(" ") : items[i];
    }
    return out;
}

void split_items(std::string const& payload, std::vector<std::string>& out) {
    std::size_t pos = 0;
    // An empty payload adds nothing, and a trailing separator adds no empty last item.
    while (pos < payload.size()) {
        auto const at = payload.find(US, pos);
        auto const end = at == std::string::npos ? payload.size() : at;
        std::string piece = payload.substr(pos, end - pos);
        if (piece == " ") piece.clear();
        out.push_back(std::move(piece));
        pos = at == std::string::npos ? payload.size() : at + 1;
    }
}

}  // namespace brisq::messaging::payload_text

/*
 * Matches outgoing quantities with priced incoming layers, first in first out, and records each
 * match as a piece. Out draws on layers and leaves a shortage waiting; In serves waiting entries
 * first and keeps the rest as a layer. The order of calls therefore decides the pieces.
 */
#include "api/services/inventory/fifo_rule.h"

#include <algorithm>
#include <utility>

namespace tolva::services::fifo {

template <class T>
template <class Eligible>
T* Ledger::Queue<T>::Next(Eligible&& eligible) {
    // Entries used up leave from the front; one passed over (a transfer's
    // own arrival) stays for the others.
    while (!before.empty() && before.front().remaining == 0) before.pop_front();
    for (T& e : before)
        if (e.remaining > 0 && eligible(e)) return &e;
    // The source is read only as far as needed, and `after` is reached only once it has run dry,
    // so the source's entries go first.
    while (!exhausted) {
        std::optional<T> more = source();
        if (!more) {
            exhausted = true;
            break;
        }
        if (more->remaining <= 0) continue;
        // Kept even if not eligible now, since a later call may use it.
        before.push_back(std::move(*more));
        if (eligible(before.back())) return &before.back();
    }
    while (!after.empty() && after.front().remaining == 0) after.pop_front();
    for (T& e : after)
        if (e.remaining > 0 && eligible(e)) return &e;
    return nullptr;
}

Ledger::Ledger(Source<Layer> layers, Source<Waiting> waiting) {
    layers_.source = std::move(layers);
    waiting_.source = std::move(waiting);
}

void Ledger::Out(int64_t ref, Fixed quantity, int64_t waybill) {
    // Waybill 0 matches everything; otherwise layers of the same waybill are passed over.
    auto eligible = [&](const Layer& l) { return waybill == 0 || l.waybill != waybill; };
    while (quantity > 0) {
        Layer* layer = layers_.Next(eligible);
        if (!layer) break;
        const Fixed take = std::min(quantity, layer->remaining);
        // Taking 5 from layers of 3 and 4 gives pieces of 3 and 2, each at its own layer's price,
        // and leaves 2.
        pieces_.push_back({ref, layer->ref, take, layer->price});
        layer->remaining -= take;
        quantity -= take;
    }
    if (quantity > 0) waiting_.after.push_back({ref, quantity, waybill});
}

void Ledger::In(int64_t ref, Fixed quantity, double price, int64_t waybill) {
    auto eligible = [&](const Waiting& w) { return waybill == 0 || w.waybill != waybill; };
    while (quantity > 0) {
        Waiting* out = waiting_.Next(eligible);
        if (!out) break;
        const Fixed take = std::min(quantity, out->remaining);
        // The late arrival sets the price of the quantity that went out before it.
        pieces_.push_back({out->ref, ref, take, price});
        out->remaining -= take;
        quantity -= take;
    }
    if (quantity > 0) layers_.after.push_back({ref, quantity, price, waybill});
}

}  // namespace tolva::services::fifo

// The first-in, first-out rule of the stock ledger, as pure logic: the
// movements of one item are taken one by one in the ledger's order (date,
// then a key that every machine gives the document alike), whatever order
// they were recorded in. An in first covers the outs still waiting for cost,
// oldest first, and queues the rest as a cost layer; an out takes the oldest
// layers' quantities at their prices, and what no layer holds waits for the
// next in. Neither side ever reaches past the other: the arrival of a transfer
// never covers the transfer's own out, nor the out the arrival.
//
// A replay starts from the state before its first movement: the layers still
// open and the outs still waiting there, handed in oldest first and read only
// as far as the replay needs them (a purchase after a thousand open layers
// reads none of them).
//
//   fifo::Ledger ledger(open_layers, waiting_outs);  // sources, oldest first
//   ledger.In(1, 10'000'000, 2.5, 0);                // 10 units at 2.50
//   ledger.Out(2, 4'000'000, 0);                     // a sale of 4
//   for (const fifo::Piece& p : ledger.Pieces()) ... // out 2 took 4 of layer 1 at 2.50
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "api/services/inventory/fixed_quantity.h"

namespace tolva::services::fifo {

// A quantity that came in and is not consumed yet. `ref` is the caller's
// name for it; `waybill` the transfer it arrived with (0: none).
struct Layer {
    int64_t ref = 0;
    Fixed remaining = 0;  // millionths
    double price = 0;
    int64_t waybill = 0;
};

// An out, or the rest of one, that no layer has covered yet.
struct Waiting {
    int64_t ref = 0;
    Fixed remaining = 0;
    int64_t waybill = 0;
};

// What one layer gave one out, at the layer's price.
struct Piece {
    int64_t out = 0, layer = 0;
    Fixed quantity = 0;
    double price = 0;
    bool operator==(const Piece&) const = default;
};

// The state before the replay, oldest first; nullopt once exhausted.
template <class T>
using Source = std::function<std::optional<T>()>;

class Ledger {
  public:
    Ledger(Source<Layer> layers, Source<Waiting> waiting);

    // An out of `quantity` millionths (above 0).
    void Out(int64_t ref, Fixed quantity, int64_t waybill);
    // An in of `quantity` millionths (above 0) at `price`.
    void In(int64_t ref, Fixed quantity, double price, int64_t waybill);

    // Every piece made, in the order made.
    const std::vector<Piece>& Pieces() const { return pieces_; }

  private:
    // The state read from the sources (older) and what the replay queued
    // after them: the sources are read through before the replay's own.
    template <class T>
    struct Queue {
        Source<T> source;
        std::deque<T> before, after;
        bool exhausted = false;
        // The oldest entry with quantity left that `eligible` accepts.
        template <class Eligible>
        T* Next(Eligible&& eligible);
    };

    Queue<Layer> layers_;
    Queue<Waiting> waiting_;
    std::vector<Piece> pieces_;
};

}  // namespace tolva::services::fifo

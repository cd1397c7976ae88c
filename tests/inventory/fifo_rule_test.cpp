// The first-in, first-out rule as pure logic: which layer costs which out,
// for movements taken in the ledger's order from a state read lazily.
#include "api/services/inventory/fifo_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolva::services::fifo {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// Piece; elsewhere a failed comparison would not use it. The quantity is printed as the stored
// integer, so 2 units read as 2000000 millionths.
void PrintTo(const Piece& p, std::ostream* os) {
    *os << "{out " << p.out << ", layer " << p.layer << ", " << static_cast<int64_t>(p.quantity)
        << " millionths at " << p.price << "}";
}
}  // namespace tolva::services::fifo

namespace tolva::services {
namespace {

constexpr double kUnit = 1e6;

// Layers, waiting outs and pieces as written here: in units.
struct L {
    int64_t ref;
    double units, price;
    int64_t waybill;
};
struct W {
    int64_t ref;
    double units;
    int64_t waybill;
};
struct P {
    int64_t out, layer;
    double units, price;
};

// A movement of the replay: an in (price set) or an out; units as written.
struct Move {
    bool in;
    int64_t ref;
    double units;
    double price = 0;
    // In the cases, 0 ties a movement to no transfer: an in and an out that both carry 0 still
    // match, while equal non-zero waybills keep the two apart.
    int64_t waybill = 0;
};
Move In(int64_t ref, double units, double price, int64_t waybill = 0) {
    return {true, ref, units, price, waybill};
}
Move Out(int64_t ref, double units, int64_t waybill = 0) {
    return {false, ref, units, 0, waybill};
}

struct Case {
    std::string name;
    std::vector<L> open;     // before the replay, oldest first
    std::vector<W> waiting;  // before the replay, oldest first
    std::vector<Move> moves;
    std::vector<P> pieces;
    // A count below the number of open layers shows that the ledger stopped pulling once it had
    // enough.
    size_t layers_read = 0, waiting_read = 0;  // of the state before the replay
};

// Rounding to whole millionths makes the decimal case exact: 0.1 and 0.2 become 100000 and 200000,
// which sum to the 300000 of 0.3, as doubles would not. Any remainder in a layer would show up as
// an extra piece for out 8.
Fixed Micro(double units) {
    return static_cast<Fixed>(std::llround(units * kUnit));
}

TEST(FifoRule, CostsEachOutByTheLayersInOrder) {
    // In the second case out 8 wants 5 and out 9 wants 1. In 1 gives its 3 to out 8; in 2 gives 2
    // to out 8 and 1 to out 9, and its last unit serves out 7. In the transfer case out 8 still
    // lacks 2 at the end, and that shortage yields no piece.
    const std::vector<Case> cases = {
        {"an out takes the oldest layers, one piece per layer",
         {{1, 10, 2, 0}, {2, 10, 3, 0}},
         {},
         {Out(9, 12)},
         {{9, 1, 10, 2}, {9, 2, 2, 3}},
         2,
         0},
        {"what no layer holds waits; each in covers the waiting outs, oldest first, before it queues",
         {},
         {},
         {Out(8, 5), Out(9, 1), In(1, 3, 4), In(2, 4, 5), Out(7, 1)},
         {{8, 1, 3, 4}, {8, 2, 2, 5}, {9, 2, 1, 5}, {7, 2, 1, 5}},
         0,
         0},
        {"an out waiting before the replay is covered before the replay's own",
         {},
         {{5, 2, 0}},
         {Out(9, 3), In(1, 4, 1)},
         {{5, 1, 2, 1}, {9, 1, 2, 1}},
         0,
         1},
        {"layers before the replay come before its own ins",
         {{1, 1, 1, 0}},
         {},
         {In(2, 5, 2), Out(9, 3)},
         {{9, 1, 1, 1}, {9, 2, 2, 2}},
         1,
         0},
        {"a layer at price 0 costs what it covers at 0",
         {},
         {},
         {In(1, 2, 0), Out(9, 3), In(2, 1, 6)},
         {{9, 1, 2, 0}, {9, 2, 1, 6}},
         0,
         0},
        {"a transfer's arrival never covers its own out, nor its out take the arrival; others may",
         {},
         {},
         {Out(8, 5, 7), In(1, 5, 0, 7), Out(9, 2), In(2, 3, 9)},
         {{9, 1, 2, 0}, {8, 2, 3, 9}},
         0,
         0},
        {"an arrival read from before the replay is passed over by its own transfer only",
         {{1, 4, 2, 7}, {2, 4, 3, 0}},
         {},
         {Out(8, 5, 7), Out(9, 5)},
         {{8, 2, 4, 3}, {9, 1, 4, 2}},
         2,
         0},
        {"a purchase after open layers reads none of them",
         {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}},
         {},
         {In(4, 2, 1)},
         {},
         0,
         0},
        {"a sale reads only the layers it needs",
         {{1, 1, 1, 0}, {2, 1, 2, 0}, {3, 1, 3, 0}},
         {},
         {Out(9, 1.5)},
         {{9, 1, 1, 1}, {9, 2, 0.5, 2}},
         2,
         0},
        {"decimal quantities leave no residue",
         {{1, 0.1, 2, 0}, {2, 0.2, 2, 0}},
         {},
         {Out(9, 0.3), Out(8, 1)},
         {{9, 1, 0.1, 2}, {9, 2, 0.2, 2}},
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t layers_read = 0, waiting_read = 0;
        // Both readers capture the counters and the case by reference, so these must outlive the
        // ledger, which may call the readers during any movement.
        fifo::Ledger ledger(
            [&]() -> std::optional<fifo::Layer> {
                // The end of the state is answered without counting, so asking again after the
                // last layer leaves the expected count unchanged.
                if (layers_read == c.open.size()) return std::nullopt;
                const L& l = c.open[layers_read++];
                return fifo::Layer{l.ref, Micro(l.units), l.price, l.waybill};
            },
            [&]() -> std::optional<fifo::Waiting> {
                if (waiting_read == c.waiting.size()) return std::nullopt;
                const W& w = c.waiting[waiting_read++];
                return fifo::Waiting{w.ref, Micro(w.units), w.waybill};
            });
        for (const Move& m : c.moves) {
            if (m.in)
                ledger.In(m.ref, Micro(m.units), m.price, m.waybill);
            else
                ledger.Out(m.ref, Micro(m.units), m.waybill);
        }
        std::vector<fifo::Piece> wanted;
        // Expected quantities go through the same rounding as the inputs, so they can be compared
        // exactly. The order counts too: pieces are listed as they are covered, which may put out
        // 9 before out 8.
        for (const P& p : c.pieces) wanted.push_back({p.out, p.layer, Micro(p.units), p.price});
        EXPECT_EQ(ledger.Pieces(), wanted);
        EXPECT_EQ(layers_read, c.layers_read);
        EXPECT_EQ(waiting_read, c.waiting_read);
    }
}

}  // namespace
}  // namespace tolva::services

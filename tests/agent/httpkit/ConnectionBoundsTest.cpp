// Who gives way when the room of 127.0.0.1 is full: a small room, the
// connections held in it, and one new connection of a user.
#include "agent/httpkit/ConnectionBounds.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Marks a connection whose owner is unknown. OwnerOf must catch it before the cast, since uid_t
// cannot hold it as a negative number.
constexpr int kNoOwner = -1;

std::optional<uid_t> OwnerOf(int user)
{
    return user == kNoOwner ? std::nullopt : std::optional<uid_t>(static_cast<uid_t>(user));
}

TEST(ConnectionBoundsTest, AFullRoomGivesAPlaceOfWhoHoldsMoreOrOfTheNewcomersOwnIdle)
{
    // The defaults let most rows give just user and idle; a held connection has a closer unless
    // its row says otherwise.
    struct Held {
        int user;
        bool idle;
        bool closer = true;
        bool idleAgain = false; // busy, then idle once all are held
    };
    // Shares decide the refusals: with 5 holding two and newcomer 0 holding one, taking a place
    // would only turn 2:1 into 1:2, so it is refused. Against 6 holding three, a newcomer with
    // none gets the place of 6's first idle connection, index 1.
    struct Case {
        const char* name;
        std::vector<Held> held;
        int newcomer;
        bool admitted;
        int closed; // the held connection that gave way, -1: none
    } cases[] = {
        {"room left", {{5, true}, {5, true}, {5, true}}, 0, true, -1},
        {"one user's idle ones", {{5, true}, {5, true}, {5, true}, {5, true}}, 0, true, 0},
        {"one user's busy ones: its oldest", {{5, false}, {5, false}, {5, false}, {5, false}}, 0, true, 0},
        {"an idle one before an older busy one", {{5, false}, {5, true}, {5, false}, {5, true}}, 0, true, 1},
        {"idle again later, so idle less long",
         {{5, true, true, true}, {5, true}, {5, false}, {5, false}},
         0,
         true,
         1},
        {"one without a closer stays", {{5, true, false}, {5, true}, {5, true}, {5, true}}, 0, true, 1},
        {"the user holding the most", {{5, false}, {6, true}, {6, true}, {6, false}}, 0, true, 1},
        {"equal shares: the newcomer's own idle", {{5, true}, {5, true}, {0, false}, {0, true}}, 0, true, 3},
        {"one more is not enough", {{5, true}, {5, true}, {0, false}, {7, false}}, 0, false, -1},
        {"equal shares, nothing idle of its own",
         {{5, true}, {5, true}, {0, false}, {0, false}},
         0,
         false,
         -1},
        {"a user alone at the bound, nothing idle",
         {{5, false}, {5, false}, {5, false}, {5, false}},
         5,
         false,
         -1},
        {"sockets of no owner found are one user",
         {{kNoOwner, true}, {kNoOwner, true}, {kNoOwner, true}, {7, true}},
         7,
         true,
         0},
        {"a newcomer of no owner found", {{0, true}, {0, true}, {0, true}, {0, true}}, kNoOwner, true, 0},
    };
    // Rows with four held connections fill the room exactly. Four of one user get in although
    // perPeer is 2, so that bound does not hold back AdmitLoopback.
    ConnectionLimits limits;
    limits.loopback = 4;
    limits.perPeer = 2;
    limits.othersTotal = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bounds = std::make_shared<CConnectionBounds>("connections", limits);
        std::vector<CConnectionSlot> slots;
        // Sized once and not resized, because the closers capture it by reference and count by
        // index.
        std::vector<int> closes(c.held.size(), 0);
        for (std::size_t i = 0; i < c.held.size(); ++i) {
            slots.push_back(bounds->AdmitLoopback(OwnerOf(c.held[i].user)));
            ASSERT_TRUE(slots.back());
            if (c.held[i].closer) {
                EXPECT_TRUE(slots.back().SetCloser([&closes, i] { ++closes[i]; }));
            }
            // A fresh slot counts as idle, so only busy ones need a call.
            if (!c.held[i].idle || c.held[i].idleAgain) {
                EXPECT_TRUE(slots.back().MarkBusy());
            }
        }
        // Runs after all are admitted, so that connection 0 of the "idle again" row has been idle
        // for less time than connection 1, which then gives way.
        for (std::size_t i = 0; i < c.held.size(); ++i)
            if (c.held[i].idleAgain)
                slots[i].MarkIdle();

        CConnectionSlot newcomer = bounds->AdmitLoopback(OwnerOf(c.newcomer));
        EXPECT_EQ(static_cast<bool>(newcomer), c.admitted);
        for (std::size_t i = 0; i < c.held.size(); ++i) {
            // A closed of -1 matches no index, so no closer may have run.
            const bool gave = static_cast<int>(i) == c.closed;
            EXPECT_EQ(closes[i], gave ? 1 : 0) << "held connection " << i;
            // A place given away is the connection's no longer.
            EXPECT_EQ(slots[i].MarkBusy(), !gave) << "held connection " << i;
            EXPECT_EQ(slots[i].SetCloser([] {}), !gave) << "held connection " << i;
        }

        // Once all have closed the whole room is free: none was counted twice.
        slots.clear();
        // The newcomer's place must go back too, or the refill below would find only three of the
        // four places.
        newcomer = CConnectionSlot();
        int refused = 0;
        std::vector<CConnectionSlot> again;
        // Each is marked busy because an idle one of user 9 could give way, and the fifth request
        // below would then be admitted instead of refused.
        for (int i = 0; i < limits.loopback; ++i) {
            again.push_back(bounds->AdmitLoopback(OwnerOf(9)));
            again.back().MarkBusy();
            refused += again.back() ? 0 : 1;
        }
        EXPECT_EQ(refused, 0);
        // The refusal shows that no place was given back twice, which would leave room for a
        // fifth.
        EXPECT_FALSE(bounds->AdmitLoopback(OwnerOf(9)));
    }
}

} // namespace

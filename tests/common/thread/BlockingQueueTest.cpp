#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

#include "common/thread/BlockingQueue.h"

namespace {

using TextQueue = CBlockingQueue<std::shared_ptr<std::string>>;

std::shared_ptr<std::string> Item(const std::string& text)
{
    return std::make_shared<std::string>(text);
}

} // namespace

TEST(BlockingQueue, PopWaitsForAPushFromAnotherThread)
{
    TextQueue queue;
    std::shared_ptr<std::string> popped;
    std::thread consumer([&] { popped = queue.Pop(); });
    queue.Push(Item("/a"));
    consumer.join();
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(*popped, "/a");
    EXPECT_EQ(queue.Count(), 0);
}

TEST(BlockingQueue, ManyItemsCrossThreadsInOrder)
{
    TextQueue queue;
    constexpr int kCount = 500;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i)
            queue.Push(Item(std::to_string(i)));
    });
    for (int i = 0; i < kCount; ++i) {
        const auto item = queue.Pop();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(*item, std::to_string(i));
    }
    producer.join();
}

// Push and UpdateOne each wake one taker per item: none may be lost.
TEST(BlockingQueue, SeveralTakersShareTheItemsWithoutLosingAWakeUp)
{
    const struct {
        const char* name;
        void (*push)(CBlockingQueue<int>&, int);
    } pushes[] = {
        {"Push", [](CBlockingQueue<int>& queue, int value) { queue.Push(value); }},
        {"UpdateOne",
         [](CBlockingQueue<int>& queue, int value) {
             queue.UpdateOne([value](std::deque<int>& items) {
                 items.push_back(value);
                 return true;
             });
         }},
    };
    for (const auto& push : pushes) {
        CBlockingQueue<int> queue;
        constexpr int kPerTaker = 300;
        std::atomic<long> sum{0};
        std::vector<std::thread> takers;
        for (int t = 0; t < 3; ++t) {
            takers.emplace_back([&] {
                for (int i = 0; i < kPerTaker; ++i)
                    sum += queue.Pop();
            });
        }
        for (int i = 1; i <= 3 * kPerTaker; ++i)
            push.push(queue, i);
        for (auto& taker : takers)
            taker.join();
        EXPECT_EQ(sum.load(), 3L * kPerTaker * (3 * kPerTaker + 1) / 2) << push.name;
        EXPECT_EQ(queue.Count(), 0) << push.name;
    }
}

TEST(BlockingQueue, PushFrontAndTerminate)
{
    TextQueue queue;
    queue.Push(Item("A"));
    queue.PushFront(Item("B"));
    queue.Terminate(true);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Count(), 2);
    queue.Terminate(false);
    EXPECT_EQ(*queue.Pop(), "B");
    EXPECT_EQ(*queue.Pop(), "A");

    std::shared_ptr<std::string> popped = Item("x");
    std::thread waiter([&] { popped = queue.Pop(); });
    queue.Terminate(true);
    waiter.join();
    EXPECT_EQ(popped, nullptr);
    EXPECT_TRUE(queue.Terminate());
}

TEST(BlockingQueue, TryPopNeverWaits)
{
    TextQueue queue;
    EXPECT_EQ(queue.TryPop(), nullptr);
    queue.Push(Item("A"));
    queue.Push(Item("B"));
    queue.PushFront(Item("C"));
    std::string order;
    while (auto item = queue.TryPop())
        order += *item;
    EXPECT_EQ(order, "CAB");
    queue.Push(Item("D"));
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
}

TEST(BlockingQueue, InterruptingAWaitingPopEndsIt)
{
    TextQueue queue;
    bool interrupted = false;
    boost::thread waiter([&] {
        try {
            queue.Pop();
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    waiter.interrupt();
    waiter.join();
    EXPECT_TRUE(interrupted);
}

TEST(BlockingQueue, UpdateChangesTheItemsInOneStepAndWakesATakerWhenAsked)
{
    CBlockingQueue<int> queue;
    bool closed = false;
    const auto pushUnlessClosed = [&](int value) {
        queue.Update([&](std::deque<int>& items) {
            if (closed)
                return false;
            items.push_front(value);
            return true;
        });
    };
    int taken = 0;
    std::thread taker([&] { taken = queue.Pop(); });
    pushUnlessClosed(7);
    taker.join();
    EXPECT_EQ(taken, 7);

    closed = true;
    pushUnlessClosed(8);
    EXPECT_EQ(queue.Count(), 0);
}

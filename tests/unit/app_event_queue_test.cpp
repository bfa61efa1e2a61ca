// The queue between the worker and the dialog: order kept across its wrap, full means refused
// (the caller then sends), and a text is taken whole or not at all.
#include <gtest/gtest.h>

#include <string>

#include "app/event_queue.h"

namespace {

TEST(EventQueue, KeepsOrderAcrossTheWrapAndRefusesWhenFull)
{
    static EventQueue queue;
    EventQueueInit(&queue);
    QueuedEvent event;
    // Half round first, so that the full queue wraps past the end of its slots.
    for (uint32_t i = 0; i < EVENT_QUEUE_CAPACITY / 2; ++i) ASSERT_TRUE(EventQueuePush(&queue, EV_TOTAL_PROGRESS, i));
    while (EventQueuePop(&queue, &event)) {
    }
    for (uint32_t i = 0; i < EVENT_QUEUE_CAPACITY; ++i) {
        const std::string path = "C:\\p\\" + std::to_string(i);
        ASSERT_TRUE(EventQueuePush(&queue, EV_UPDATING_FILE, (intptr_t)path.c_str())) << i;
    }
    EXPECT_FALSE(EventQueuePush(&queue, EV_TOTAL_PROGRESS, 7));
    for (uint32_t i = 0; i < EVENT_QUEUE_CAPACITY; ++i) {
        ASSERT_TRUE(EventQueuePop(&queue, &event));
        EXPECT_EQ(event.code, EV_UPDATING_FILE);
        EXPECT_TRUE(event.hasText);
        EXPECT_EQ(std::string(event.text), "C:\\p\\" + std::to_string(i));
    }
    EXPECT_FALSE(EventQueuePop(&queue, &event));
    EventQueueEnd(&queue);
}

TEST(EventQueue, TakesATextWholeOrNotAtAll)
{
    static EventQueue queue;
    EventQueueInit(&queue);
    const std::string longest(EVENT_QUEUE_TEXT_SIZE - 1, 'x');
    const std::string tooLong(EVENT_QUEUE_TEXT_SIZE, 'y');
    EXPECT_FALSE(EventQueuePush(&queue, EV_ADDING_FILE, (intptr_t)tooLong.c_str()));
    ASSERT_TRUE(EventQueuePush(&queue, EV_ADDING_FILE, (intptr_t)longest.c_str()));
    ASSERT_TRUE(EventQueuePush(&queue, EV_FILE_PROGRESS, 734));
    QueuedEvent event;
    ASSERT_TRUE(EventQueuePop(&queue, &event));
    EXPECT_EQ(std::string(event.text), longest);
    ASSERT_TRUE(EventQueuePop(&queue, &event));
    EXPECT_FALSE(event.hasText);
    EXPECT_EQ(event.argument, 734);
    EXPECT_FALSE(EventQueuePop(&queue, &event));
    EventQueueEnd(&queue);
}

}  // namespace

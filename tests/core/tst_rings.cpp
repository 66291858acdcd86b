#include "core/audio/mix/sample_ring.h"
#include "core/audio/mix/spsc_queue.h"
#include "test_env.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace blorp;

// The real-time rings at their edges: full, past the end of their storage, and between two
// threads, where a slip of one index shows as a sample or a command out of order.
class TestRings : public QObject
{
    Q_OBJECT

private slots:
    // The sample ring written and read in steps that cross the end of its storage: what comes
    // out is what went in, in order, and a write into a full ring keeps only what fits.
    void sampleRingWrapsAround_data()
    {
        QTest::addColumn<int>("first"); // written before the first read
        QTest::addColumn<int>("step"); // then each round: this many read, this many written
        QTest::newRow("full, then one at a time") << int(SampleRing::capacity) << 1;
        QTest::newRow("full, then odd blocks") << int(SampleRing::capacity) << 997;
        QTest::newRow("half, then blocks of a quarter")
            << int(SampleRing::capacity / 2) << int(SampleRing::capacity / 4);
        QTest::newRow("one short of full, then large blocks") << int(SampleRing::capacity - 1) << 5000;
    }

    void sampleRingWrapsAround()
    {
        QFETCH(int, first);
        QFETCH(int, step);
        auto ring = std::make_unique<SampleRing>();
        float next = 0; // the next sample to write: 0, 1, 2, …
        float expected = 0;
        const auto writeSome = [&](std::size_t count) {
            std::vector<float> block(count);
            for (float &sample : block)
                sample = next++;
            const std::size_t fitted = ring->write(block.data(), count);
            next -= float(count - fitted); // the rest was dropped
            return fitted;
        };
        QCOMPARE(writeSome(std::size_t(first)), std::size_t(first));
        // Full: a write beyond takes only the room left.
        QCOMPARE(writeSome(SampleRing::capacity), SampleRing::capacity - std::size_t(first));
        QCOMPARE(ring->available(), SampleRing::capacity);
        for (int round = 0; round < 40; ++round) {
            std::vector<float> out(std::size_t(step), 0.0f);
            QCOMPARE(ring->addTo(out.data(), out.size()), out.size());
            for (const float sample : out)
                QCOMPARE(sample, expected++);
            QCOMPARE(writeSome(std::size_t(step)), std::size_t(step));
            QCOMPARE(ring->available(), SampleRing::capacity);
        }
    }

    // The command queue holds exactly its capacity, refuses one more, and takes one again once
    // one has left, across the end of its storage.
    void queueIsFullAtItsCapacity()
    {
        SpscQueue<int, 8> queue;
        for (int i = 0; i < 8; ++i)
            QVERIFY(queue.push(i));
        QVERIFY(!queue.push(8));
        for (int round = 0; round < 20; ++round) {
            QCOMPARE(queue.pop(), std::optional<int>(round));
            QVERIFY(queue.push(round + 8));
            QVERIFY(!queue.push(-1));
        }
    }

    // One thread writes, another reads, many times round both rings: nothing is lost or
    // reordered on the way (under ThreadSanitizer, nothing is raced either).
    void acrossThreadsNothingIsLostOrReordered()
    {
        constexpr int count = 200'000;
        SpscQueue<int, 64> queue;
        auto ring = std::make_unique<SampleRing>();
        std::thread producer([&] {
            for (int i = 0; i < count; ++i) {
                while (!queue.push(i))
                    std::this_thread::yield();
                const float sample = float(i);
                while (ring->write(&sample, 1) == 0)
                    std::this_thread::yield();
            }
        });
        int expectedItem = 0;
        int expectedSample = 0;
        bool inOrder = true;
        while (expectedItem < count || expectedSample < count) {
            if (const std::optional<int> item = queue.pop())
                inOrder = inOrder && *item == expectedItem++;
            float sample = 0;
            if (ring->addTo(&sample, 1) == 1)
                inOrder = inOrder && sample == float(expectedSample++);
        }
        producer.join();
        QVERIFY(inOrder);
        QCOMPARE(expectedItem, count);
        QCOMPARE(expectedSample, count);
    }
};

BLORP_TEST_MAIN(TestRings)
#include "tst_rings.moc"

// The chat server's gate decides which connection a full server closes for a
// newcomer. Driven here step by step with chosen times, the way connections
// report their progress: the one that has done least lately goes, whatever its
// address; a body that moves well is kept; a connection whose request became
// whole after it was chosen stays and another goes in its place.

#include "../../chatserver/gate.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

using Clock = Gate::Clock;
using ms = std::chrono::milliseconds;

struct Member : GateMember {
    int asked = 0;
    void evict() override { ++asked; }
};

// A connection as a test drives it.
struct Conn {
    std::shared_ptr<Member> member = std::make_shared<Member>();
    std::shared_ptr<Gate::Slot> slot;
};

class Harness {
public:
    explicit Harness(size_t capacity) : gate_(limits_, capacity) {}

    Clock::time_point at(int millis) const { return start_ + ms(millis); }

    // Admits a connection from `address` at `millis`; answers it and adds the
    // members asked to close to `asked`.
    Conn enter(const char *address, int millis)
    {
        Conn c;
        Gate::Admission a = gate_.enter(boost::asio::ip::make_address(address), c.member, at(millis));
        c.slot = a.slot;
        take(a.evicted);
        return c;
    }
    void take(const std::vector<Gate::Victim> &victims)
    {
        for (const Gate::Victim &v : victims) {
            v.member->evict();
            asked.push_back(v.member.get());
        }
    }

    TransportLimits limits_;
    Gate gate_;
    const Clock::time_point start_ = Clock::now();
    std::vector<const GateMember *> asked;
};

} // namespace

class TestGate : public QObject {
    Q_OBJECT

private slots:
    void tiesbetweenaddresses_data();
    void tiesbetweenaddresses();
    void progresscounts_data();
    void progresscounts();
    void requestmadewholewhilechosen_data();
    void requestmadewholewhilechosen();
};

void TestGate::tiesbetweenaddresses_data()
{
    QTest::addColumn<QStringList>("crowd"); // one idle connection each, in the order they come
    QTest::addColumn<QString>("honest");

    const QStringList up{"127.1.0.1", "127.1.0.2", "127.1.0.3", "127.1.0.4"};
    QStringList down = up;
    std::reverse(down.begin(), down.end());
    QTest::newRow("lowest address, crowd ascending") << up << "127.0.0.1";
    QTest::newRow("lowest address, crowd descending") << down << "127.0.0.1";
    QTest::newRow("highest address") << up << "127.9.9.9";
    QTest::newRow("an address of the crowd") << down << "127.1.0.2";
}

// Every crowd connection holds one address and never begins its handshake,
// and comes back as soon as it is closed. A newcomer that goes on with its
// handshake between as many admissions as the server holds is served
// whatever its address, and the crowd leaves in the order it came.
void TestGate::tiesbetweenaddresses()
{
    QFETCH(QStringList, crowd);
    QFETCH(QString, honest);
    const int capacity = int(crowd.size());
    Harness h{size_t(capacity)};
    std::vector<Conn> held;
    int now = 0;
    auto reconnect = [&](int times) {
        for (int i = 0; i < times; ++i)
            held.push_back(h.enter(qPrintable(crowd[i % capacity]), now++));
    };
    reconnect(capacity);
    QVERIFY(h.asked.empty());

    Conn newcomer = h.enter(qPrintable(honest), now++);
    QVERIFY(newcomer.slot);
    h.gate_.begun(*newcomer.slot, h.at(now++));
    reconnect(capacity - 1);
    h.gate_.handshaken(*newcomer.slot, h.at(now++));
    reconnect(capacity - 1);
    h.gate_.answering(*newcomer.slot);
    reconnect(2 * capacity);

    QCOMPARE(newcomer.member->asked, 0);
    QCOMPARE(h.asked.size(), size_t(4 * capacity - 1));
    for (size_t i = 0; i < h.asked.size(); ++i)
        QCOMPARE(h.asked[i], held[i].member.get());
}

void TestGate::progresscounts_data()
{
    QTest::addColumn<uint64_t>("moved");  // body bytes after a second
    QTest::addColumn<bool>("bodyfirst");  // the body is closed before the idle ones
    QTest::addColumn<bool>("bodyclosed"); // the body is closed at all to make room for four

    // At the default minimum rate of 1024 bytes a second.
    QTest::newRow("well above the minimum rate") << uint64_t(200000) << false << false;
    QTest::newRow("on pace, below four times the rate") << uint64_t(4000) << false << true;
    QTest::newRow("creeping") << uint64_t(10) << true << true;
}

// An upload shares the busiest address with connections that never began
// their handshake. One that moves well is never closed for room, one that
// keeps pace goes after those that never began, one that creeps goes first.
void TestGate::progresscounts()
{
    QFETCH(uint64_t, moved);
    QFETCH(bool, bodyfirst);
    QFETCH(bool, bodyclosed);
    Harness h(4);
    Conn upload = h.enter("127.0.0.2", 0);
    h.gate_.begun(*upload.slot, h.at(1));
    h.gate_.handshaken(*upload.slot, h.at(2));
    h.gate_.bodybegun(*upload.slot, h.at(3));
    std::vector<Conn> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(h.enter("127.0.0.2", 4 + i));
    h.gate_.moved(*upload.slot, moved, h.at(1003));

    std::vector<Conn> newcomers;
    for (int i = 0; i < 4; ++i) {
        newcomers.push_back(h.enter("127.0.0.3", 1004 + i));
        QVERIFY(newcomers.back().slot);
    }
    QCOMPARE(h.asked.front() == upload.member.get(), bodyfirst);
    QCOMPARE(upload.member->asked, bodyclosed ? 1 : 0);
    for (const Conn &c : idle)
        QCOMPARE(c.member->asked, 1);
}

void TestGate::requestmadewholewhilechosen_data()
{
    QTest::addColumn<bool>("owed"); // no other connection left meanwhile
    QTest::newRow("room still owed") << true;
    QTest::newRow("another left meanwhile") << false;
}

// A request made whole after it was chosen is answered: the connection stays
// and, if room is still owed, the next that has done least goes in its place.
// While it is answered it is never chosen again; once its reply is out it may be.
void TestGate::requestmadewholewhilechosen()
{
    QFETCH(bool, owed);
    Harness h(2);
    Conn chosen = h.enter("127.0.0.2", 0);
    h.gate_.begun(*chosen.slot, h.at(1));
    h.gate_.handshaken(*chosen.slot, h.at(2));
    Conn other = h.enter("127.0.0.3", 3);
    h.gate_.begun(*other.slot, h.at(4));

    Conn newcomer = h.enter("127.0.0.4", 5);
    QCOMPARE(h.asked, std::vector<const GateMember *>{chosen.member.get()});
    if (!owed)
        h.gate_.leave(*other.slot);
    // On its strand the connection finds its request whole before it closes.
    h.gate_.answering(*chosen.slot);
    h.take(h.gate_.spared(*chosen.slot, h.at(6)));
    QCOMPARE(other.member->asked, owed ? 1 : 0);
    QCOMPARE(h.asked.size(), owed ? size_t(2) : size_t(1));
    if (owed)
        h.gate_.leave(*other.slot);

    Conn next = h.enter("127.0.0.5", 7);
    QCOMPARE(h.asked.back(), newcomer.member.get());
    QCOMPARE(chosen.member->asked, 1);
    h.gate_.leave(*newcomer.slot);

    h.gate_.replied(*chosen.slot, h.at(8));
    h.gate_.begun(*next.slot, h.at(9));
    Conn last = h.enter("127.0.0.6", 10);
    QVERIFY(last.slot);
    QCOMPARE(h.asked.back(), chosen.member.get());
}

QTEST_GUILESS_MAIN(TestGate)
#include "tst_gate.moc"

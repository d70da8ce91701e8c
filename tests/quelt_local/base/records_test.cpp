#include "quelt_local/base/records.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

namespace records = quelt_local::records;

struct Point {
    QUELT_RECORD(Point)
    int x = 0;
    std::string label;
    static constexpr auto fields() {
        return std::tuple{records::field("x", &Point::x), records::field("label", &Point::label)};
    }
};

// Same field names and values as Point, another class.
struct OtherPoint {
    QUELT_RECORD(OtherPoint)
    int x = 0;
    std::string label;
    static constexpr auto fields() {
        return std::tuple{records::field("x", &OtherPoint::x), records::field("label", &OtherPoint::label)};
    }
};

struct Key {
    QUELT_RECORD(Key)
    static constexpr bool HASHABLE = true;
    std::string host;
    std::optional<int> port;
    static constexpr auto fields() {
        return std::tuple{records::field("host", &Key::host), records::field("port", &Key::port)};
    }
};

// The first field is a nested record: it shares its address with the outer record.
struct Outer {
    QUELT_RECORD(Outer)
    Point point;
    std::vector<std::string> items;
    std::optional<double> ratio;
    bool flag = true;
    std::string extra = "not a field";  // set but not declared
    static constexpr auto fields() {
        return std::tuple{records::field("point", &Outer::point), records::field("items", &Outer::items),
                          records::field("ratio", &Outer::ratio), records::field("flag", &Outer::flag)};
    }
};

struct Node {
    QUELT_RECORD(Node)
    std::shared_ptr<Node> next;
    static constexpr auto fields() { return std::tuple{records::field("next", &Node::next)}; }
};

struct Flags {
    QUELT_RECORD(Flags)
    static constexpr bool HASHABLE = true;
    int shown = 0;
    int hidden = 0;     // not printed
    int ignored = 0;    // not compared, so not hashed
    std::string token;  // printed masked
    static constexpr auto fields() {
        return std::tuple{records::field("shown", &Flags::shown),
                          records::field("hidden", &Flags::hidden, {.printed = false}),
                          records::field("ignored", &Flags::ignored, {.compared = false}),
                          records::field("token", &Flags::token, {.secret = true})};
    }
};

struct Empty {
    QUELT_RECORD(Empty)
    static constexpr auto fields() { return std::tuple{}; }
};

TEST(Records, PrintedForm) {
    Outer outer;
    outer.point = Point{.x = -3, .label = "it's"};
    outer.items = {"a", "b"};
    outer.ratio = 2.5;
    EXPECT_EQ(outer.repr(), "Outer(point=Point(x=-3, label=\"it's\"), items=['a', 'b'], ratio=2.5, flag=True)");
    outer.ratio.reset();
    outer.flag = false;
    outer.items.clear();
    EXPECT_EQ(records::repr(outer), "Outer(point=Point(x=-3, label=\"it's\"), items=[], ratio=None, flag=False)");
    EXPECT_EQ(Empty().repr(), "Empty()");
    std::ostringstream stream;
    stream << Point{.x = 1, .label = "1"};
    EXPECT_EQ(stream.str(), "Point(x=1, label='1')");
}

TEST(Records, RecordHoldingItselfPrintsDots) {
    auto node = std::make_shared<Node>();
    node->next = node;
    EXPECT_EQ(node->repr(), "Node(next=...)");
    auto tail = std::make_shared<Node>();
    auto head = std::make_shared<Node>();
    head->next = tail;
    EXPECT_EQ(head->repr(), "Node(next=Node(next=None))");
    node->next.reset();  // break the cycle
}

TEST(Records, GuardIsPerThread) {
    Point point{.x = 7, .label = "p"};
    std::string other;
    std::thread worker([&] { other = point.repr(); });
    std::string mine = point.repr();
    worker.join();
    EXPECT_EQ(mine, "Point(x=7, label='p')");
    EXPECT_EQ(other, mine);
}

TEST(Records, EqualityOverDeclaredFields) {
    Outer first;
    Outer second;
    second.extra = "changed";  // not a declared field
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.repr(), second.repr());
    second.items.push_back("x");
    EXPECT_NE(first, second);
    EXPECT_TRUE(first != second);

    Flags a{.shown = 1, .hidden = 2, .ignored = 3, .token = "t"};
    Flags b{.shown = 1, .hidden = 2, .ignored = 99, .token = "t"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(records::record_hash(a), records::record_hash(b));
    b.hidden = 5;
    EXPECT_NE(a, b);
    EXPECT_TRUE(records::equal(Empty(), Empty()));
}

TEST(Records, SharedObjectComparesEqualWithoutAskingIt) {
    auto shared = std::make_shared<Node>();
    Node first{.next = shared};
    Node second{.next = shared};
    EXPECT_EQ(first, second);
    Node third{.next = std::make_shared<Node>()};
    EXPECT_EQ(first, third);  // distinct but equal values
    Node fourth;
    EXPECT_NE(first, fourth);
}

TEST(Records, HashOfEqualRecordsIsEqual) {
    Key first{.host = "example.com", .port = 443};
    Key second{.host = "example.com", .port = 443};
    EXPECT_EQ(records::record_hash(first), records::record_hash(second));
    std::unordered_set<Key, records::Hash> keys{first, second, Key{.host = "example.com", .port = std::nullopt}};
    EXPECT_EQ(keys.size(), 2u);
}

TEST(Records, FieldFlagsInPrintedForm) {
    Flags flags{.shown = 1, .hidden = 2, .ignored = 3, .token = "tok-0123456789abcd"};
    EXPECT_EQ(flags.repr(), "Flags(shown=1, ignored=3, token='\u2026abcd')");
    flags.token = "";
    EXPECT_EQ(flags.repr(), "Flags(shown=1, ignored=3, token='')");
}

TEST(Records, MaskSecret) {
    EXPECT_EQ(records::mask_secret(""), "");
    EXPECT_EQ(records::mask_secret("12345678"), "\u2026");
    EXPECT_EQ(records::mask_secret("123456789"), "\u20266789");
    EXPECT_EQ(records::mask_secret("sk-ant-ü€xyzäöüß"), "\u2026äöüß");
}

TEST(Records, FreshContainersPerRecord) {
    Outer first;
    Outer second;
    first.items.push_back("a");
    EXPECT_TRUE(second.items.empty());
}

TEST(Records, FloatsPrintLikePython) {
    EXPECT_EQ(records::repr_float(1.0), "1.0");
    EXPECT_EQ(records::repr_float(0.1), "0.1");
    EXPECT_EQ(records::repr_float(-2.5), "-2.5");
    EXPECT_EQ(records::repr_float(1e16), "1e+16");
    EXPECT_EQ(records::repr_float(123456789012345.0), "123456789012345.0");
    EXPECT_EQ(records::repr_float(0.0001), "0.0001");
    EXPECT_EQ(records::repr_float(0.00001), "1e-05");
    EXPECT_EQ(records::repr_float(1.5e300), "1.5e+300");
}

}  // namespace

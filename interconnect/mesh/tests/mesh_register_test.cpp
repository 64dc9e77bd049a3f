// The configuration register: masked writes of both widths and halves, reset, security flags,
// copying, and a handler's write taking over with the after-write notification still run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hln310/register.h"
#include "register_access.h"

using namespace HLN310Interconnect;

namespace {

// Drives Register objects through the mesh_test access helpers and through their own member
// functions, then checks value, write mask, reset value, property word and the order of handler
// calls. The table-driven tests build a fresh register for nearly all their rows and stream the
// row's text or numbers into the failure message. The handler test records calls as strings, so
// the sequence of write, read and notification is compared in one go. The deferred-array test does
// the same with the ids its elements report on destruction.
TEST(MeshRegister, MaskedWritesOfBothWidths) {
    // A write must give (reset & ~mask) | (data & mask). In the first row 0x1234 keeps 0x34
    // outside mask 0xFF00 and takes 0xFF00 from the data, giving 0xFF34. A half write first places
    // its 32 bits in the chosen half and leaves the other alone; in the fifth row the mask covers
    // the upper half alone, so a lower write changes nothing.
    struct Case {
        uint64_t reset, mask;
        int width; // 64, or 32 for a half
        bool upper;
        uint64_t data, after;
    } cases[] = {
        {0x1234, 0xFF00, 64, false, 0xFFFF, 0xFF34},
        {0x1234, 0x0F, 64, false, ~uint64_t(0), 0x123F},
        {0x1234, ~uint64_t(0), 32, true, 0xABCD, 0x0000ABCD00001234},
        {0x1234, 0x0000FF0000000000, 32, true, 0xFFFFFFFF, 0x0000FF0000001234},
        {0xFFFFFFFF00000000, 0xFFFFFFFF00000000, 32, false, 0x12345678, 0xFFFFFFFF00000000},
        {0x1122334455667788, ~uint64_t(0), 32, false, 0xAABBCCDD, 0x11223344AABBCCDD},
    };
    for (const Case& c : cases) {
        Register r;
        // Sets the current value as well as the reset value, so the register starts at c.reset
        // without a separate set().
        r.setResetValue(c.reset);
        r.setWriteMask(c.mask);
        if (c.width == 64)
            mesh_test::write64(r, c.data);
        else
            mesh_test::write32(r, c.upper, uint32_t(c.data));
        EXPECT_EQ(r.get(), c.after) << std::hex << c.reset << " " << c.mask << " " << c.data;
        EXPECT_EQ(mesh_test::read32(r, true), uint32_t(c.after >> 32));
        EXPECT_EQ(mesh_test::read32(r, false), uint32_t(c.after));
        // Returns to the start value so the direct calls below repeat the same write. Without it
        // maskedWrite would answer c.after instead of c.reset.
        r.reset();
        EXPECT_EQ(r.get(), c.reset);
        // The same through the masked writes themselves: the 64-bit one answers the old value,
        // the half takes the access offset's bit 2.
        if (c.width == 64) {
            EXPECT_EQ(r.maskedWrite(c.data), c.reset);
        } else {
            r.writeHalf(c.upper ? 0x1004 : 0x1000, uint32_t(c.data));
        }
        EXPECT_EQ(r.get(), c.after);
        // A default-made register given the same value must compare equal although its reset value
        // and write mask were never matched to r's, so equals() looks at the value. Flipping bit 0
        // is enough to break equality.
        Register same;
        same.set(c.after);
        EXPECT_TRUE(r.equals(same));
        same.set(c.after ^ 1);
        EXPECT_FALSE(r.equals(same));
    }
}

TEST(MeshRegister, SecurityFlagsAndKinds) {
    Register r;
    EXPECT_TRUE(r.isNonSecureAccessible());
    r.setSecureDefault(true);
    EXPECT_FALSE(r.isNonSecureAccessible());
    EXPECT_EQ(r.properties() & Register::kSecureOnlyBit, Register::kSecureOnlyBit);
    // EXPECT_EQ does not fix which operand is evaluated first. Masking the bit out on the right
    // gives the same word whether properties() is read before or after the change.
    EXPECT_EQ(r.setNonSecureAccessible(true), r.properties() & ~Register::kSecureOnlyBit) << "the new property word";
    EXPECT_TRUE(r.isNonSecureAccessible());
    EXPECT_EQ(r.setNonSecureAccessible(false) & Register::kSecureOnlyBit, Register::kSecureOnlyBit);
    // Opened first so that restoreSecurity has something to undo; the register was left closed by
    // the line above, and the check after it would pass even if nothing were restored.
    r.setNonSecureAccessible(true);
    r.restoreSecurity();
    EXPECT_FALSE(r.isNonSecureAccessible());
    const struct {
        uint32_t kind;
        bool ro, wo, clears;
    } kinds[] = {{kReadWrite, false, false, false}, {kReadOnly, true, false, false}, {kWriteOnly, false, true, false},
                 {kResetOnWrite, false, false, true}};
    // One register runs through all the kinds, so setKind must also drop the previous kind's flag:
    // after kReadOnly, the kWriteOnly row expects isReadOnly() to be false again.
    for (const auto& k : kinds) {
        r.setKind(k.kind);
        EXPECT_EQ(r.isReadOnly(), k.ro);
        EXPECT_EQ(r.isWriteOnly(), k.wo);
        EXPECT_EQ(r.isResetOnWrite(), k.clears);
        EXPECT_FALSE(r.isNonSecureAccessible()) << "the kind leaves the security bit";
    }
}

TEST(MeshRegister, CopyKeepsTheSecondText) {
    Register a, b;
    a.setName("XP0.POR_MXP_NODE_INFO");
    a.setResetValue(0x77);
    a.setWriteMask(0xF0);
    a.setSecureDefault(true);
    // Name, value, write mask and security state come across together. The second name was set on
    // neither register and stays empty.
    b.copyFrom(a);
    EXPECT_EQ(b.fullName(), "XP0.POR_MXP_NODE_INFO");
    EXPECT_EQ(b.get(), 0x77u);
    EXPECT_EQ(b.getWriteMask(), 0xF0u);
    EXPECT_FALSE(b.isNonSecureAccessible());
    EXPECT_EQ(b.secondName(), "");
    EXPECT_TRUE(b.equals(a));
}

// The register's own security operations and the register effects' names for them move the
// secure-only flag alone.
TEST(MeshRegister, SecurityOperationsMoveTheSecureOnlyFlagAlone) {
    const struct {
        const char* what;
        bool secureDefault;
        // The restore rows move the flag away from its default first, with the comma operator
        // keeping that order. Default true, opened, then restored must end true; a restore that
        // did nothing would end false.
        std::function<void(Register&)> change;
        bool secureOnly;
    } cases[] = {
        {"setNonSecureAccessible(true)", true, [](Register& r) { r.setNonSecureAccessible(true); }, false},
        {"setNonSecureAccess(true)", true, [](Register& r) { r.setNonSecureAccess(true); }, false},
        {"setNonSecureAccess(false)", false, [](Register& r) { r.setNonSecureAccess(false); }, true},
        {"restoreSecurity of a secure one", true, [](Register& r) { r.setNonSecureAccess(true), r.restoreSecurity(); }, true},
        {"restoreSecureDefault of a secure one", true, [](Register& r) { r.setNonSecureAccess(true), r.restoreSecureDefault(); }, true},
        {"restoreSecureDefault of an open one", false, [](Register& r) { r.setNonSecureAccess(false), r.restoreSecureDefault(); }, false},
    };
    for (const auto& c : cases) {
        Register r;
        // The kind and the value 0x99 are witnesses: they are set before the change and must come
        // through it untouched.
        r.setKind(kReadOnly);
        r.setSecureDefault(c.secureDefault);
        r.setResetValue(0x99);
        c.change(r);
        EXPECT_EQ(r.isSecureOnly(), c.secureOnly) << c.what;
        // The definition's default stays put while the live flag moves: in the first row the
        // register is open, yet still secure by definition.
        EXPECT_EQ(r.secureByDefinition(), c.secureDefault) << c.what;
        EXPECT_TRUE(r.isReadOnly()) << c.what;
        EXPECT_EQ(r.get(), 0x99u) << c.what;
    }
}

// Both names set the value and the value a reset brings back, past the write mask.
TEST(MeshRegister, AValueAndItsResetValueAreSetTogether) {
    const struct {
        const char* what;
        void (Register::*set)(uint64_t);
    } cases[] = {{"setResetValue", &Register::setResetValue}, {"setValueAndReset", &Register::setValueAndReset}};
    for (const auto& c : cases) {
        Register r;
        // A narrow mask and a different old value expose a setter that went through the mask: it
        // would leave 0x54, made of 0x50 from 0x55 and 4 from 0x1234.
        r.setWriteMask(0xF);
        r.set(0x55);
        (r.*c.set)(0x1234);
        EXPECT_EQ(r.get(), 0x1234u) << c.what;
        EXPECT_EQ(r.resetValue(), 0x1234u) << c.what;
        // Clears the low four bits, the ones the mask lets through, so the value is 0x1230 and the
        // reset has something to bring back.
        r.maskedWrite(0);
        r.reset();
        EXPECT_EQ(r.get(), 0x1234u) << c.what;
    }
}

// Stands in for a component that owns registers. The index given to bind() comes back as i, which
// lets one object serve several registers and tell them apart in the log.
struct Handler {
    std::vector<std::string> log;
    uint32_t read(uint32_t i, const RegisterAccess&, uint64_t* v) {
        log.push_back("read " + std::to_string(i));
        *v = 0x42;
        return 1;
    }
    // A 64-bit write logs as "write 3 9". A 32-bit one adds the half, chosen by bit 2 of the
    // access offset, as in "write 3 upper32 1".
    uint32_t write(uint32_t i, const RegisterAccess& a, uint64_t v) {
        log.push_back("write " + std::to_string(i) + (a.is32 ? (a.offset & 4) ? " upper32 " : " lower32 " : " ") +
                      std::to_string(v));
        return 1;
    }
    void after(uint32_t i) { log.push_back("after " + std::to_string(i)); }
};

TEST(MeshRegister, HandlerWritesStillNotifyAfterwards) {
    Handler h;
    RegisterWithCallback<Handler> taken, plain;
    taken.bind(&h, 3, &Handler::read, &Handler::write, &Handler::after);
    // With null read and write handlers the register stores for itself under its mask, and after()
    // is still called.
    plain.bind(&h, 4, nullptr, nullptr, &Handler::after);
    plain.setWriteMask(0xFF);
    mesh_test::write64(taken, 9);
    EXPECT_EQ(mesh_test::read64(taken), 0x42u);
    EXPECT_EQ(taken.get(), 0u) << "the handler's write stores nothing itself";
    // A 32-bit write hands over its own data and half, whatever the register holds.
    taken.set(0xaaaaaaaa00000000u);
    // The handler must receive plain 1, neither shifted into the upper half nor merged with the
    // stored 0xaaaaaaaa.
    mesh_test::write32(taken, true, 1);
    mesh_test::write32(taken, false, 0x12345678);
    mesh_test::write64(plain, 0x1234);
    EXPECT_EQ(plain.get(), 0x34u);
    // Each write is followed by its notification, while "read 3" has none. 305419896 is 0x12345678
    // in decimal.
    EXPECT_EQ(h.log, (std::vector<std::string>{"write 3 9", "after 3", "read 3", "write 3 upper32 1", "after 3",
                                               "write 3 lower32 305419896", "after 3", "after 4"}));
}

} // namespace

// An array made once the configuration is known: empty until then, its elements destroyed in
// reverse index order.
TEST(MeshRegister, DeferredArraysDestroyInReverseOrder) {
    // Static because a local class cannot use an automatic variable of the enclosing function. It
    // therefore outlives the test and is cleared before use, which matters when the test is
    // repeated in one process.
    static std::vector<int> gone;
    struct Item {
        int id = -1;
        ~Item() { gone.push_back(id); }
    };
    gone.clear();
    {
        // Leaving this scope without allocate() must run no Item destructor, so gone is still
        // empty below.
        ArrayDefer<Item> empty;
        EXPECT_TRUE(empty.empty());
        EXPECT_EQ(empty.begin(), empty.end());
    }
    EXPECT_TRUE(gone.empty());
    {
        ArrayDefer<Item> items;
        items.allocate(3);
        ASSERT_EQ(items.size(), 3u);
        int id = 0;
        // Ids are handed out after allocation in index order, so each id equals its index and the
        // list 2, 1, 0 shows the destruction order directly.
        for (Item& i : items)
            i.id = id++;
        EXPECT_EQ(items[2].id, 2);
    }
    EXPECT_EQ(gone, (std::vector<int>{2, 1, 0}));
}

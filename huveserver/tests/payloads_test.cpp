// Call payloads: every request, reply and callback round trips at every version and refuses
// every truncation; the version gates and settled layouts; refusals of impossible counts.
#include "wire_samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace vrtapi;
using namespace wiretest;

namespace {

std::string versionText(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x.%x", v >> 16, v & 0xFFFF);
    return b;
}

uint64_t refValue(const std::vector<const Payload*>& scopes, const PayloadContext& ctx, const char* name) {
    if (!name) return 1;
    for (const Payload* p : scopes)
        if (p->has(name)) return p->num(name);
    if (ctx.request && ctx.request->has(name)) return ctx.request->num(name);
    if (std::strcmp(name, "lineSize") == 0) return ctx.cacheLineSize;
    ADD_FAILURE() << "no value for " << name;
    return 0;
}

// Every value set so that the payload encodes: counts of 2, texts, bytes and records to match.
void fillPayload(Payload& p, const PayloadContext& ctx, std::vector<const Payload*> scopes, int seed = 1) {
    scopes.insert(scopes.begin(), &p);
    const PayloadLayout& l = p.layout();
    for (const PayloadItem& it : l) {
        switch (it.kind) {
        case ItemKind::U8:
        case ItemKind::SideFlag: p.set(it.name, 1); break;
        case ItemKind::U16: p.set(it.name, 0x1234); break;
        case ItemKind::U32: p.set(it.name, 2); break;
        case ItemKind::U64: p.set(it.name, 0x1122334455667788ull); break;
        case ItemKind::Addr: p.set(it.name, 0x100000010ull + seed); break;
        default: break;
        }
    }
    for (const PayloadItem& it : l) {
        const uint64_t n = it.kind == ItemKind::Record ? 1 : refValue(scopes, ctx, it.count);
        switch (it.kind) {
        case ItemKind::Flags: p.bytes(it.name).assign(16, 1); break;
        case ItemKind::StdString:
        case ItemKind::WholeString: p.text(it.name) = "t" + std::to_string(seed); break;
        case ItemKind::Bounded:
        case ItemKind::BoundedNoSkip: p.text(it.name) = "b"; break;
        case ItemKind::Bytes: {
            const uint64_t total = it.fixed ? it.fixed : n * refValue(scopes, ctx, it.factor);
            std::vector<uint8_t>& b = p.bytes(it.name);
            for (uint64_t i = 0; i < total; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
            break;
        }
        case ItemKind::U32s:
        case ItemKind::U64s:
        case ItemKind::Addrs:
            for (uint64_t i = 0; i < n; ++i) p.nums(it.name).push_back(0x30 + i);
            break;
        case ItemKind::Group:
            for (uint64_t i = 0; i < n; ++i) fillPayload(p.addGroup(it.name), ctx, scopes, seed + int(i));
            break;
        case ItemKind::Record:
        case ItemKind::Records:
        case ItemKind::ValuesToTerminator: {
            const uint64_t count = it.kind == ItemKind::ValuesToTerminator ? 2 : n;
            std::any& a = p.recordSlot(it.name, it.record);
            withRecord(it.record, [&](auto& rec) {
                using T = std::decay_t<decltype(rec)>;
                auto& v = std::any_cast<std::vector<T>&>(a);
                for (uint64_t i = 0; i < count; ++i) {
                    fillRecord(it.record, &rec, seed + int(i), p.arena());
                    v.push_back(rec);
                }
            });
            if (it.kind == ItemKind::ValuesToTerminator)
                p.records<HUVEParameterValue_t>(it.name).back().parameterID = 0xFFFFFFFFu;
            break;
        }
        default: break;
        }
    }
}

struct Side {
    const CallLayout* call;
    bool reply;
};

std::vector<Side> everySide() {
    std::vector<Side> out;
    for (const auto* table : {&callLayouts(), &callbackLayouts()})
        for (const CallLayout& c : *table) {
            out.push_back({&c, false});
            if (c.hasReply) out.push_back({&c, true});
        }
    return out;
}

// The encoded payload of one side at one version, with the request it answers.
struct Encoded {
    Payload request;
    Payload payload;
    PayloadContext ctx;
    std::vector<uint8_t> bytes;
};

std::unique_ptr<Encoded> encodeFilled(const HUVEMarshaller& m, const Side& s) {
    auto e = std::make_unique<Encoded>();
    e->ctx.cacheLineSize = 4;
    e->request = Payload(s.call->request);
    fillPayload(e->request, e->ctx, {});
    if (s.reply) e->ctx.request = &e->request;
    e->payload = s.reply ? Payload(s.call->reply) : e->request;
    if (s.reply) fillPayload(e->payload, e->ctx, {});
    WireWriter w;
    std::string error;
    EXPECT_TRUE(encodePayload(m, w, e->payload, e->ctx, &error)) << error;
    e->bytes = w.bytes();
    return e;
}

std::string label(const Side& s, const HUVEMarshaller& m) {
    return std::string(s.call->name) + (s.reply ? " reply" : s.call->kind ? " message" : " request") + " at " +
           versionText(m.version());
}

TEST(HuvePayloads, TablesCoverEveryNamedCallWithAPayload) {
    HUVEMarshaller m;
    size_t calls = 0;
    for (const CallLayout& c : callLayouts()) {
        EXPECT_STREQ(m.nameOfCall(0, c.number), c.name) << c.number;
        ++calls;
    }
    EXPECT_EQ(calls, 95u); // every named call but the connection, broker list and callback numbers
    for (const CallLayout& c : callbackLayouts())
        if (c.number < 16) EXPECT_STREQ(m.nameOfCall(1, c.number), c.name) << c.number;
        else EXPECT_STREQ(m.nameOfCall(0, c.number), c.name) << c.number;
    for (uint32_t unnamed : {38u, 101u, 130u, 160u, 162u, 172u}) EXPECT_EQ(findCall(unnamed), nullptr) << unnamed;
}

TEST(HuvePayloads, EverySideRoundTripsAtEveryVersion) {
    for (size_t v = 0; v < kWireVersionCount; ++v) {
        HUVEMarshaller m;
        m.setVersion(kWireVersions[v]);
        for (const Side& s : everySide()) {
            SCOPED_TRACE(label(s, m));
            auto e = encodeFilled(m, s);
            Payload back(s.reply ? s.call->reply : s.call->request);
            WireReader r(e->bytes);
            ASSERT_TRUE(decodePayload(m, r, back, e->ctx)) << r.error();
            EXPECT_EQ(r.remaining(), 0u);
            WireWriter again;
            std::string error;
            ASSERT_TRUE(encodePayload(m, again, back, e->ctx, &error)) << error;
            EXPECT_EQ(hex(again.bytes()), hex(e->bytes));
        }
    }
}

TEST(HuvePayloads, EveryTruncatedPayloadIsRefused) {
    for (size_t v = 0; v < kWireVersionCount; ++v) {
        HUVEMarshaller m;
        m.setVersion(kWireVersions[v]);
        for (const Side& s : everySide()) {
            auto e = encodeFilled(m, s);
            for (size_t n = 0; n < e->bytes.size(); ++n) {
                std::vector<uint8_t> cut(e->bytes.begin(), e->bytes.begin() + n);
                Payload back(s.reply ? s.call->reply : s.call->request);
                WireReader r(cut.data(), cut.size());
                EXPECT_FALSE(decodePayload(m, r, back, e->ctx)) << label(s, m) << " cut to " << n;
                EXPECT_FALSE(r.error().empty());
            }
        }
    }
}

// Sizes of filled payloads (counts of 2) where versions and the settled layouts decide.
TEST(HuvePayloads, VersionGatesOfPayloads) {
    struct Case {
        uint32_t number;
        bool reply;
        uint32_t version;
        size_t bytes;
    };
    const Case cases[] = {
        {144, false, 0x50000, 4},          // the count alone up to 7.1
        {144, false, 0x70001, 4},
        {144, false, 0x70002, 4 + 2 * 8},  // ids and types from 7.2
        {125, true, 0x60000, 4},           // the count alone
        {125, true, 0x70000, 8},           // a status from 7.0
        {127, false, 0x60000, 4},          // ids only above 6.0
        {127, false, 0x60001, 4 + 2 * 4},
        {128, false, 0x60000, 4 + 2 * 8},
        {128, false, 0x60001, 4 + 2 * 12},
        {115, true, 0x70000, 8},           // the program counter and nothing after it
        {115, true, 0x20000, 4},
        {116, true, 0x70000, 9},
        {4, false, 0x20000, 14},
        {4, false, 0x20001, 16},
        {98, true, 0x20000, 4},            // no cache record at 2.0
        {98, true, 0x20001, 11},
        {152, true, 0x60000, 0},
        {152, true, 0x70000, 4},
        {25, false, 0x5FFFF, 24 + 4},  // 4-byte side-effect flag before 6.0
        {25, false, 0x60000, 24 + 1},
        {102, true, 0x50000, 4 + 4},       // parameter descriptions are empty before 6.0
    };
    for (const Case& c : cases) {
        HUVEMarshaller m;
        m.setVersion(c.version);
        const Side s{findCall(c.number), c.reply};
        ASSERT_NE(s.call, nullptr) << c.number;
        EXPECT_EQ(encodeFilled(m, s)->bytes.size(), c.bytes) << label(s, m);
    }
    // The disassembly ends with the next address at 6.0, and a status follows from 7.0.
    HUVEMarshaller m6, m7;
    m6.setVersion(0x60000);
    m7.setVersion(0x70000);
    const Side dis{findCall(158), true};
    auto a = encodeFilled(m6, dis), b = encodeFilled(m7, dis);
    ASSERT_EQ(b->bytes.size(), a->bytes.size() + 4);
    EXPECT_EQ(std::vector<uint8_t>(b->bytes.end() - 4, b->bytes.end()), (std::vector<uint8_t>{2, 0, 0, 0}));
}

TEST(HuvePayloads, RegisterMapReplyPutsTheStatusBeforeTheRecords) {
    HUVEMarshaller m;
    m.setVersion(0x70000);
    Payload p(findCall(28)->reply);
    p.set("actualCount", 3).set("status", 0);
    auto& regs = p.records<HUVERegInfo_t>("records");
    regs.resize(3);
    for (int i = 0; i < 3; ++i) setText(regs[i].name, "R" + std::to_string(i));
    WireWriter w;
    ASSERT_TRUE(encodePayload(m, w, p));
    ASSERT_GE(w.size(), 10u);
    EXPECT_EQ(hex(std::vector<uint8_t>(w.bytes().begin(), w.bytes().begin() + 10)), "03000000000000005230");
}

TEST(HuvePayloads, CallbackGates) {
    struct Case {
        uint32_t number;
        uint32_t version;
        bool sent;
    };
    const Case cases[] = {{9, 0x20000, false}, {9, 0x20001, true},  {10, 0x20000, false},
                          {13, 0x6FFFF, false}, {13, 0x70000, true}, {150, 0x60000, false},
                          {151, 0x70000, true}, {5, 0x20000, true},  {168, 0x20000, true}};
    for (const Case& c : cases) {
        HUVEMarshaller m;
        m.setVersion(c.version);
        const CallLayout* cb = findCallback(c.number);
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(m.open(cb->gate), c.sent) << cb->name << " at " << versionText(c.version);
    }
}

TEST(HuvePayloads, ContextDecidesReplyBytes) {
    HUVEMarshaller m;
    m.setVersion(0x70000);
    // The bypass reply of a version announcement carries no response bytes.
    Payload req(findCall(6)->request);
    req.set("commandLength", 17).set("maxResponseLength", 8);
    req.text("command") = "ZOBI_VERSION 7.0";
    Payload rep(findCall(6)->reply);
    rep.set("status", 0);
    PayloadContext ctx;
    ctx.request = &req;
    ctx.versionAnnounced = true;
    WireWriter w;
    ASSERT_TRUE(encodePayload(m, w, rep, ctx));
    EXPECT_EQ(w.size(), 4u);
    ctx.versionAnnounced = false;
    rep.bytes("response").assign(8, 'r');
    WireWriter w2;
    ASSERT_TRUE(encodePayload(m, w2, rep, ctx));
    EXPECT_EQ(w2.size(), 12u);

    // A client's input of 0xFFFFFFFF characters sends none.
    const auto bytes = std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff};
    Payload in(findCallback(1)->reply);
    WireReader r(bytes);
    ASSERT_TRUE(decodePayload(m, r, in));
    EXPECT_TRUE(in.bytes("characters").empty());

    // Cache data is the line count times the memory space's line size.
    Payload lines(findCall(99)->reply);
    const auto wire = std::vector<uint8_t>{1, 0, 0, 0, 'a', 'b', 'c', 'd', 1, 0, 1, 0, 0, 0, 0};
    WireReader cr(wire);
    PayloadContext cc;
    cc.cacheLineSize = 4;
    Payload creq(findCall(99)->request);
    cc.request = &creq;
    ASSERT_TRUE(decodePayload(m, cr, lines, cc)) << cr.error();
    EXPECT_EQ(lines.bytes("data"), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    ASSERT_EQ(lines.groups("lines").size(), 1u);
    EXPECT_EQ(lines.groups("lines")[0].num("is_valid"), 1u);
}

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words, std::initializer_list<uint8_t> tail = {}) {
    std::vector<uint8_t> b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    b.insert(b.end(), tail);
    return b;
}

TEST(HuvePayloads, ImpossibleCountsAndLengthsAreRefused) {
    struct Case {
        const char* what;
        uint32_t number;
        bool callback;
        bool reply;
        uint32_t version;
        std::vector<uint8_t> wire;
        const char* error;
    };
    const Case cases[] = {
        {"register count beyond the message", 31, false, false, 0x70000, le32({0xFFFFFFFF, 1, 2}), "cannot be held"},
        {"bypass command longer than its buffer", 6, false, false, 0x70000, le32({100001, 0, 0}), "100000-byte buffer"},
        {"memory data of an overflowing size", 24, false, false, 0x70000, le32({0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF}),
         "bytes left"},
        {"string callback without a terminator", 4, true, false, 0x70000, {'a', 'b'}, "terminator"},
        {"empty records past what a message may fill", 102, false, true, 0x50000, le32({0xFFFFFFFF, 0}),
         "more than a message may ask for"},
        {"parameter values without their terminator", 171, false, false, 0x70000,
         le32({1, 0, 5, 1, 0, 0}, {0}), "message ends"},
        {"application name longer than the message", 140, false, false, 0x70000, le32({50}, {'a', 0}), "message ends"},
        {"disassembly lines beyond the message", 158, false, true, 0x70000, le32({0x10000000}), "cannot be held"},
        {"overlay list beyond the message", 26, false, true, 0x70000, le32({3, 7, 8}), "cannot be held"},
    };
    for (const Case& c : cases) {
        HUVEMarshaller m;
        m.setVersion(c.version);
        const CallLayout* call = c.callback ? findCallback(c.number) : findCall(c.number);
        ASSERT_NE(call, nullptr) << c.what;
        Payload req(call->request);
        Payload p(c.reply ? call->reply : call->request);
        PayloadContext ctx;
        ctx.request = &req;
        WireReader r(c.wire);
        EXPECT_FALSE(decodePayload(m, r, p, ctx)) << c.what;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    }
}

TEST(HuvePayloads, EncodingRefusesListsThatDisagreeWithTheirCounts) {
    HUVEMarshaller m;
    Payload p(findCall(31)->request);
    p.set("regCount", 2);
    p.records<HUVEReg_t>("regs").resize(1);
    WireWriter w;
    m.putU32(w, 0xEEEEEEEE);
    std::string error;
    EXPECT_FALSE(encodePayload(m, w, p, {}, &error));
    EXPECT_NE(error.find("regs holds 1 entries where 2 travel"), std::string::npos) << error;
    EXPECT_EQ(w.size(), 4u); // what was written before stays, nothing of the payload

    m.setVersion(0x60000);
    Payload inst(findCall(171)->request);
    inst.records<HUVEParameterValue_t>("values").resize(1);
    EXPECT_FALSE(encodePayload(m, w, inst, {}, &error));
    EXPECT_NE(error.find("terminating entry"), std::string::npos) << error;
}

TEST(HuvePayloads, UnknownCallsAnswerStatusTwoAlone) {
    HUVEMarshaller m;
    EXPECT_EQ(findCall(38), nullptr);
    Payload p(unknownCall().reply);
    p.set("status", HUVE_STATUS_UnknownCommand);
    WireWriter w;
    ASSERT_TRUE(encodePayload(m, w, p));
    EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{2, 0, 0, 0}));
}

} // namespace

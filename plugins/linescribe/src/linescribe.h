// The linescribe plugin: a text instruction trace of every processor component, one file
// per core, in fixed columns, built from the cores' ASPHOR_* trace sources.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfw/v1_scheduler.h"
#include "rzo/plugin_interfaces.h"
#include "rzo/system_trace_interface.h"
#include "rzo/trace_interface.h"
#include "vrtapi/huve.h"

namespace linescribe {

// The text of an exception of `kind` (0 to 12) at `vector`; empty above 12.
std::string vectorText(uint32_t kind, uint32_t vector);
// The kind of an exception type name; 0 when the name is not one of the table's.
uint32_t exceptionKind(const char* typeName);

class TextAsphorWriter {
public:
    ~TextAsphorWriter() { close(); }
    // "-" is standard output. False, with the message on standard error, when the file
    // cannot be opened: the writer then has no stream and writes nothing.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return stream_ != nullptr; }

    void instruction(const char* iset, const char* mode, const char* security, uint64_t pc, uint32_t opcode,
                     uint8_t opcodeSize, bool ccfail, bool exfail, bool prefetchAbort, bool debug,
                     const char* disassembly, unsigned& addressWidth);
    void exception(uint32_t kind, uint32_t vector);
    void loadStore(const char* kind, uint64_t address, unsigned addressWidth, uint64_t size, const uint8_t* data,
                   bool hasAttributes, uint64_t physical, const char* security, const char* memoryType,
                   const char* shareability, const char* inner, const char* outer);
    void reg(const char* name, uint64_t value, uint64_t mask, uint8_t sizeBits);
    void branch(const char* iset, uint64_t target);
    void stepEnd(unsigned& addressWidth);

    void stamp(uint64_t t) {
        stamped_ = true;
        time_ = t;
    }
    void setUnit(const char* u) { unit_ = u; }

private:
    void prefix();
    FILE* stream_ = nullptr;
    bool owned_ = false;
    uint32_t lines_ = 0;
    bool stamped_ = false;
    uint64_t time_ = 0;
    std::string unit_ = "tic";
};

// Decoded values handed to a handler.
struct Value {
    uint64_t u = 0;
    const char* text = nullptr;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
};

struct EnumTextMap {
    std::string defaultText = "<error>";
    std::vector<std::string> dense; // values 0 to 65536
    std::map<uint64_t, std::string> sparse;
};

struct ExceptionKindMap {
    std::vector<std::pair<bool, uint32_t>> dense;
    std::map<uint64_t, uint32_t> sparse;
};

class TextAsphorCore;

struct FieldBinding {
    enum Class { U64, U32, U8, FLAG, TEXT, BLOCK_LENGTH, BLOCK, ENUM_TEXT, EXCEPTION_KIND };
    Class cls = U64;
    std::string name;
    const RZO::v1::EventFieldType* type = nullptr;
    int32_t index = -1;
    std::unique_ptr<EnumTextMap> texts;
    std::unique_ptr<ExceptionKindMap> kinds;
    std::string text; // a text with no zero byte inside its field, ended at the field's end
};

struct SourceBinding {
    using Handler = void (TextAsphorCore::*)(const Value* values);
    RZO::v1::TraceSource* source = nullptr;
    RZO::v1::EventClass* eventClass = nullptr;
    bool subscribe = true;
    bool registered = false;
    std::vector<FieldBinding> fields;
    TextAsphorCore* core = nullptr;
    Handler handler = nullptr;

    void addField(FieldBinding::Class cls, const char* name);
    void bindEnumField(FieldBinding& f, const std::string& sourceName);
    void bind();
    void unbind();
    static void decode(void* user, const RZO::v1::EventClass* k, const uint8_t* record);
};

class TextAsphorCore {
public:
    TextAsphorCore(const std::string& path, RZO::v1::ComponentTraceInterface* component,
                   mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler, bool useInstructionCount,
                   uint32_t start);
    ~TextAsphorCore();
    void bindAll();
    bool bound() const { return bound_; }

    void onInfo(const Value* v);
    void onInst(const Value* v);
    void onException(const Value* v);
    void onLoadStore(const Value* v);
    void onRegister(const Value* v);
    void onBranch(const Value* v);
    void onStep(const Value* v);
    void onBlob(const Value* v);
    void onStartCheck(const Value* v);

private:
    // The component's type name, as its trace interface reports it.
    std::string componentName() const;
    bool find(SourceBinding& b, const char* name);
    TextAsphorWriter writer_;
    RZO::v1::ComponentTraceInterface* component_;
    bool useInstructionCount_;
    uint32_t start_;
    unsigned addressWidth_ = 32;
    bool bound_ = false;
    SourceBinding info_, inst_, exc_, ls_, reg_, br_, step_, blob_, start_binding_;
};

// Pieces of `text` between the delimiters, non-empty ones appended to `tokens`, at most
// `max` rounds (0: none); answers what is left.
std::string splitTokens(const std::string& text, const std::string& delimiter, unsigned max,
                        std::vector<std::string>& tokens);

class TextAsphorPlugin : public RZO::v0::PluginInstance {
public:
    TextAsphorPlugin(uint32_t count, const vrtapi::HUVEParameterValue_t* values);
    ~TextAsphorPlugin() override = default;
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* simulation) override {
        return registerSimulation(simulation);
    }
    vrtapi::HUVEReturn_t registerSimulation(vrtapi::CAInterface* simulation);
    void release() override { delete this; }
    const char* getName() const override { return "TextAsphorPlugin"; }
    void addComponents(const std::string& text);
    const std::map<std::string, std::unique_ptr<TextAsphorCore>>& components() const { return components_; }

private:
    std::string log_;
    uint32_t start_ = 0;
    bool useInstructionCount_ = false;
    std::map<std::string, std::unique_ptr<TextAsphorCore>> components_;
};

class AsphorFactory : public RZO::v1::PluginFactory {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t getNumberOfParameters() override { return 4; }
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override;
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override;
    void release() override {}
    const char* getType() const override { return "TRACE"; }
    // The factory's own name and its second text, which no caller reads.
    virtual const char* nameText() const { return "AsphorFactory"; }
    virtual const char* secondText() const { return "0"; }
};

AsphorFactory& pluginFactory();

} // namespace linescribe

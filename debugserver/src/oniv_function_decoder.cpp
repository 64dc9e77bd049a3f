#include "dbgsrv/oniv_function_decoder.h"

#include "dbgsrv/json_u64.h"
#include "dbgsrv/text_utils.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_value_ops.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kArgs = U64JsonMemberKey::make("args");
constexpr U64JsonMemberKey kName = U64JsonMemberKey::make("name");
constexpr U64JsonMemberKey kFunctions = U64JsonMemberKey::make("functions");
constexpr U64JsonMemberKey kPrefix = U64JsonMemberKey::make("prefix");

const char kCheckFunctionSupportInfo[] =
    "{\"description\":\"Checks whether a specific instance supports a specific set of functions and, optionally, "
    "function arguments. If a Boolean result is not sufficient, use instance_getFunctionInfo() to retrieve a list of "
    "all supported functions and their arguments. This function does not return errors for unknown functions or "
    "arguments listed in 'functions'.\","
    "\"args\":{\"functions\":{\"description\":\"List of function names with optional argument list per "
    "function.\",\"type\":\"FunctionSupportRequest[]\"},"
    "\"instId\":{\"description\":\"Opaque number uniquely identifying the instance.\",\"type\":\"NumberU64\"}},"
    "\"errors\":[\"E_unknown_instance_id\"],"
    "\"retval\":{\"type\":\"Boolean\",\"description\":\"True: Instance supports all functions and all their "
    "arguments that are specified in 'functions'. The instance might support functions not specified in "
    "'functions' and might also support more arguments than are specified in 'functions'. False: Instance either "
    "does not support at least one of the specified functions or it does not support at least one of the "
    "specified function arguments.\"}}";

const char kGetFunctionInfoInfo[] =
    "{\"description\":\"Returns a list of all functions supported by a specific instance and their meta "
    "information, for example the description, the mandatory and optional arguments, and the type of the return "
    "value.\","
    "\"args\":{\"instId\":{\"description\":\"Opaque number uniquely identifying the instance to query. Specifying "
    "the value 0 queries the list of functions supported by the global instance, for example "
    "instanceRegistry_registerInstance().\",\"type\":\"NumberU64\"},"
    "\"prefix\":{\"description\":\"Get FunctionInfo only for functions whose name starts with 'prefix'. If this "
    "argument is missing or empty, all supported functions are returned.\",\"optional\":true,\"type\":\"String\"}},"
    "\"errors\":[\"E_unknown_instance_id\"],"
    "\"retval\":{\"type\":\"Map[String]FunctionInfo\",\"description\":\"Object that maps function names onto "
    "FunctionInfo Objects. The map might be empty, for example if 'prefix' does not match any function.\"}}";

// A text cut off leaves its open containers closed at the cut, each the last element of the one
// around it. A member name read before the cut has no value, and a value read in part is not yet
// counted: the name goes and the counts are taken again, so the info answered to clients stays
// one well-formed value.
void closeCutContainer(OnivU64Buffer& words, size_t at) {
    const uint64_t kind = words[at] >> 60;
    if ((kind != 0xA && kind != 0xB) || words.size() - at < 2) return;
    const size_t parts = kind == 0xB ? 2 : 1; // a member: its name, then its value
    size_t p = at + 2, count = 0;
    while (p < words.size()) {
        const size_t element = p;
        bool whole = true;
        for (size_t part = 0; part < parts && whole; ++part) {
            const uint64_t n = p < words.size()
                                   ? OnivU64JsonReader::valueSize(words.data() + p, words.data() + words.size())
                                   : 0;
            if (n == 0 || n > words.size() - p) {
                whole = false;
            } else if (part + 1 == parts && p + n == words.size()) {
                closeCutContainer(words, p);
                p = words.size();
            } else {
                p += n;
            }
        }
        if (!whole) {
            words.truncate(element);
            break;
        }
        ++count;
    }
    words[at] = (words[at] & 0xF000000000000000ull) | (words.size() - at);
    words[at + 1] = count;
}

// Every instance registers the same functions with the same FunctionInfo texts: one parse of a
// text serves all the decoders that hold it, and a board's thousand instances keep one copy.
// A text that does not parse is logged and parsed again at each registration.
std::shared_ptr<const OnivValue> parsedFunctionInfo(const std::string& name, const std::string& json,
                                                    const std::string& loggerName) {
    struct Parsed {
        std::mutex mutex;
        std::unordered_map<std::string, std::weak_ptr<const OnivValue>> byText;
        size_t pruneAt = 64;
    };
    static Parsed* const parsed = new Parsed; // outlives the decoders of static objects
    std::lock_guard<std::mutex> lock(parsed->mutex);
    auto it = parsed->byText.find(json);
    if (it != parsed->byText.end())
        if (std::shared_ptr<const OnivValue> held = it->second.lock()) return held;
    OnivU64Buffer words;
    bool wellFormed = true;
    try {
        jsonTextToU64Json(json, words);
    } catch (const OnivErrorException& e) {
        wellFormed = false;
        onivLogError(OnivLogger(loggerName), "Error while parsing FunctionInfo JSON for function '%s':\n%s\n",
                     name.c_str(), e.what());
    }
    if (!wellFormed && !words.empty()) closeCutContainer(words, 0);
    auto value = std::make_shared<OnivValue>();
    u64JsonToValue(words.data(), words.size(), *value);
    if (!wellFormed) return value;
    if (parsed->byText.size() >= parsed->pruneAt) {
        for (auto e = parsed->byText.begin(); e != parsed->byText.end();)
            e = e->second.expired() ? parsed->byText.erase(e) : std::next(e);
        parsed->pruneAt = std::max<size_t>(64, 2 * parsed->byText.size());
    }
    parsed->byText[json] = value;
    return value;
}

const OnivLogger& defaultLogger() {
    static const OnivLogger logger("OnivFunctionDecoder");
    return logger;
}

} // namespace

OnivFunctionDecoder::OnivFunctionDecoder(const OnivLogger* logger, OnivInstance* owner)
    : logger_(logger ? logger : &defaultLogger()), owner_(owner) {
    registerFunction(this, "instance_checkFunctionSupport", &OnivFunctionDecoder::handleCheckFunctionSupport,
                     kCheckFunctionSupportInfo, "OnivFunctionDecoder");
    registerFunction(this, "instance_getFunctionInfo", &OnivFunctionDecoder::handleGetFunctionInfo,
                     kGetFunctionInfoInfo, "OnivFunctionDecoder");
    registerProxyBuiltins();
    const char* check = std::getenv("ONIV_CHECK_UNSUPPORTED_ARGUMENTS");
    // strtoull alone would skip blanks and take a sign: " 1" or "-1" must leave the check off.
    checkUnsupportedArguments = check && std::isdigit(static_cast<unsigned char>(check[0])) &&
                                 std::strtoull(check, nullptr, 0) != 0;
}

OnivFunctionDecoder::~OnivFunctionDecoder() {
    for (auto& entry : functionMap)
        entry.second.reset();
}

namespace {

class FunctionMapEntryCallable : public OnivFunctionDecoder::FunctionMapEntry {
public:
    explicit FunctionMapEntryCallable(OnivFunctionDecoder::Handler handler) : handler_(std::move(handler)) {}
    void invoke(OnivReceivedRequest& request) override { handler_(request); }

private:
    OnivFunctionDecoder::Handler handler_;
};

} // namespace

void OnivFunctionDecoder::registerFunction(const std::string& name, Handler handler,
                                           const std::string& functionInfoJson, const std::string& loggerName) {
    addEntry(name, std::unique_ptr<FunctionMapEntry>(new FunctionMapEntryCallable(std::move(handler))),
             functionInfoJson, loggerName);
}

void OnivFunctionDecoder::addEntry(const std::string& name, std::unique_ptr<FunctionMapEntry> entry,
                                   const std::string& functionInfoJson, const std::string& loggerName) {
    if (functionMap.count(name))
        throw OnivInternalError("OnivFunctionDecoder::registerFunction(" + name + "): function is already registered");
    entry->functionInfo = parsedFunctionInfo(name, functionInfoJson, loggerName);
    functionMap.emplace(name, std::move(entry));
}

void OnivFunctionDecoder::unregisterFunction(const std::string& name) {
    if (!functionMap.erase(name))
        throw OnivInternalError("OnivFunctionDecoder::unregisterFunction(" + name +
                                "): No function by that name registered");
}

const OnivValue* OnivFunctionDecoder::functionInfo(const std::string& name) const {
    auto it = functionMap.find(name);
    return it == functionMap.end() ? nullptr : it->second->functionInfo.get();
}

void OnivFunctionDecoder::onivHandleMessage(const uint64_t* message) {
    const unsigned kind = unsigned(message[0] >> 56);
    if (kind == 0xE0 || kind == 0xE1) return onivHandleRequest(message);
    if (!localResponseHandler)
        throw OnivInternalError("OnivFunctionDecoder::onivHandleResponse() called but no local response handler was "
                                "set (forwardResponsesTo() was not called)");
    localResponseHandler->onivHandleMessage(message);
}

void OnivFunctionDecoder::send(const uint64_t* response) {
    if (remoteOnivInterface_) remoteOnivInterface_->onivHandleMessage(response);
}

// A notification's answer would carry request id 0, which an instance's first call also has.
void OnivFunctionDecoder::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification()) send(response);
}

void OnivFunctionDecoder::onivHandleRequest(const uint64_t* message) {
    OnivReceivedRequest request(message); // a malformed one throws E_malformatted_request
    auto it = functionMap.find(request.method);
    if (it == functionMap.end()) {
        if (!request.isNotification()) {
            if (!remoteOnivInterface_)
                throw OnivInternalError("OnivFunctionDecoder::onivHandleRequest(): function not supported by "
                                        "instance but no remoteOnivInterface set to report the "
                                        "E_function_not_supported_by_instance error to");
            send(request.setErrorResponse(E_function_not_supported_by_instance,
                                          "instance does not support this function", std::string()));
            return;
        }
        onivLogError(*logger_, "OnivFunctionDecoder::onivHandleRequest(): notification '%s' not supported by "
                               "instance instId=%lld\n",
                     logText(request.method).c_str(), static_cast<long long>(request.targetInstId()));
        return;
    }
    try {
        if (checkUnsupportedArguments) checkArguments(*it->second, request);
        it->second->invoke(request);
    } catch (const OnivErrorException& e) {
        if (!remoteOnivInterface_)
            throw OnivInternalError("OnivFunctionDecoder::onivHandleRequest(): function caused an error but no "
                                    "remoteOnivInterface set to report the error to");
        // Notifications get no answer: a response to id 0 could be taken for the answer to
        // the instance's own first call.
        if (request.isNotification()) return;
        std::string data = e.getData();
        const uint64_t* response = nullptr;
        try {
            response = request.setErrorResponse(e.getErrorCode(), e.getMessage(), data);
        } catch (const OnivErrorException&) {
            // Data text that does not parse is sent as a string rather than lost.
            response = request.setErrorResponse(e.getErrorCode(), e.getMessage(), quoteJsonString(data));
        }
        send(response);
    }
}

namespace {

// Reads the "args" member of a stored FunctionInfo into a cursor.
struct InfoArgs {
    explicit InfoArgs(const OnivValue& info) {
        if (info.kind != OnivValue::Array && info.kind != OnivValue::Object)
            throw OnivInternalError("OnivU64JsonReader::init(OnivValue&) called for type other than array or object.");
        uint64_t n = 0;
        const uint64_t* w = info.getU64JsonDataForObjectOrArray(n);
        reader = OnivU64JsonReader(w, w + n);
        if (info.kind != OnivValue::Object) return;
        U64JsonReader object = reader.openObject();
        if (!object.findMember(kArgs) || reader.getValueType() != OnivValue::Object) return;
        args.reset(new OnivU64JsonReader(reader.pos, reader.end));
        cursor.reset(new U64JsonReader(args->openObject()));
    }
    // Whether "args" names the argument (a whole-name match).
    bool has(const std::string& name) {
        if (!cursor) return false;
        OnivU64JsonReader& r = *cursor->reader;
        r.pos = cursor->firstMember;
        while (r.pos < cursor->end) {
            std::string member;
            r.readString(member, true);
            if (member == name) return true;
            r.skipValue();
        }
        return false;
    }
    OnivU64JsonReader reader{nullptr, nullptr};
    std::unique_ptr<OnivU64JsonReader> args;
    std::unique_ptr<U64JsonReader> cursor;
};

} // namespace

void OnivFunctionDecoder::checkArguments(const FunctionMapEntry& entry, OnivReceivedRequest& request) {
    InfoArgs args(*entry.functionInfo);
    const U64JsonReader& params = request.params();
    OnivU64JsonReader r(params.firstMember, params.end);
    while (r.pos < params.end) {
        std::string name;
        r.readString(name, true);
        r.skipValue();
        if (name == "instId" || args.has(name)) continue;
        OnivErrorExceptionString refusal(E_unsupported_argument_name, "Unsupported argument");
        refusal.setDataMemberName(name);
        throw refusal;
    }
}

void OnivFunctionDecoder::handleCheckFunctionSupport(OnivReceivedRequest& request) {
    U64JsonReader params = request.params();
    if (!params.findMember(kFunctions)) {
        OnivErrorUnknownMember e(kFunctions);
        e.setErrorCode(E_missing_mandatory_argument);
        e.setMessage("Missing mandatory argument.");
        throw e;
    }
    OnivU64JsonReader& r = *params.reader;
    OnivU64JsonReader list(r.pos, params.end);
    U64ArrayCursor array = [&] {
        try {
            return list.openArray();
        } catch (OnivErrorTypeMismatch& e) {
            e.setDataMemberNameFromKey(kFunctions);
            e.setErrorCode(E_argument_type_mismatch);
            throw OnivErrorTypeMismatch(e);
        }
    }();
    bool supported = true;
    for (uint64_t i = 0; i < array.count && supported; ++i) {
        U64JsonReader element = list.openObject();
        CursorCloser<U64JsonReader> closer(element);
        std::string name;
        element.getMemberString(kName, name);
        auto it = functionMap.find(name);
        if (it == functionMap.end()) {
            supported = false;
            break;
        }
        if (!element.findMember(kArgs)) continue;
        std::vector<std::string> names;
        U64ArrayCursor argList = list.openArray();
        CursorCloser<U64ArrayCursor> argCloser(argList);
        names.resize(size_t(argList.count));
        for (std::string& n : names) list.readString(n);
        InfoArgs args(*it->second->functionInfo);
        if (!args.cursor) throw OnivErrorUnknownMember(kArgs);
        for (const std::string& n : names)
            if (!args.has(n)) {
                supported = false;
                break;
            }
    }
    OnivU64JsonWriter::putBool(request.beginResponseResult(), supported);
    answer(request, request.endResponse());
}

void OnivFunctionDecoder::handleGetFunctionInfo(OnivReceivedRequest& request) {
    std::string prefix;
    request.getOptionalArgString(kPrefix, prefix);
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder result(out, true);
    for (auto it = functionMap.lower_bound(prefix); it != functionMap.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        OnivU64JsonWriter::putString(out, it->first);
        OnivU64JsonWriter::putValue(out, *it->second->functionInfo);
        result.count();
    }
    result.close();
    answer(request, request.endResponse());
}

} // namespace r0master
} // namespace oniv

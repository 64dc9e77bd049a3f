#include "cp/serialization.h"

#include <cmath>
#include <sstream>

namespace cp {

using mfw::JSONValue;
using Error = mfw::JSONValue::SerializationException;

namespace {
std::string str(const char* name) { return name ? name : ""; }

template <class T>
T convert(const JSONValue& v);
template <> uint8_t convert(const JSONValue& v) { return v.getUInt8(); }
template <> uint16_t convert(const JSONValue& v) { return v.getUInt16(); }
template <> uint32_t convert(const JSONValue& v) { return v.getUInt32(); }
template <> uint64_t convert(const JSONValue& v) { return v.getUInt64(); }
template <> int8_t convert(const JSONValue& v) { return v.getInt8(); }
template <> int16_t convert(const JSONValue& v) { return v.getInt16(); }
template <> int32_t convert(const JSONValue& v) { return v.getInt32(); }
template <> int64_t convert(const JSONValue& v) { return v.getInt64(); }
template <> double convert(const JSONValue& v) { return v.getDouble(); }
template <> bool convert(const JSONValue& v) { return v.getBool(); }
template <> std::string convert(const JSONValue& v) { return v.getString(); }

template <class T>
JSONValue build(const T& v) {
    if constexpr (sizeof(T) < 4 && std::is_integral_v<T> && !std::is_same_v<T, bool>)
        return JSONValue(static_cast<int>(v));
    else if constexpr (std::is_same_v<T, uint32_t>)
        return JSONValue(static_cast<unsigned>(v));
    else if constexpr (std::is_same_v<T, uint64_t>)
        return JSONValue(static_cast<unsigned long long>(v));
    else if constexpr (std::is_same_v<T, int32_t>)
        return JSONValue(static_cast<int>(v));
    else if constexpr (std::is_same_v<T, int64_t>)
        return JSONValue(static_cast<long long>(v));
    else
        return JSONValue(v);
}

template <class T>
bool differs(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, double>)
        return std::isnan(a) || std::isnan(b) || a != b;
    else
        return a != b;
}

template <class T>
void print(std::ostream& os, const T& v) {
    if constexpr (std::is_same_v<T, bool>)
        os << (v ? 1 : 0);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        os << static_cast<long long>(v);
    else if constexpr (std::is_integral_v<T>)
        os << static_cast<unsigned long long>(v);
    else
        os << v;
}
} // namespace

template <Operation Op>
JSONSerialization<Op>::JSONSerialization(Callback* callback)
    : root_(JSONValue::makeObject()), cursor_(&root_), consistent_(false), callback_(callback) {}

template <Operation Op>
JSONSerialization<Op>::JSONSerialization(Callback* callback, const JSONValue& document)
    : root_(document), cursor_(&root_), consistent_(Op == Check), callback_(callback) {}

template <Operation Op>
JSONSerialization<Op>::JSONSerialization(Callback* callback, JSONValue&& document)
    : root_(std::move(document)), cursor_(&root_), consistent_(Op == Check), callback_(callback) {}

template <Operation Op>
void JSONSerialization<Op>::message(const char* text) {
    if (callback_)
        callback_->message(text ? text : "");
}

template <Operation Op>
void JSONSerialization<Op>::store(const char* name, JSONValue&& value) {
    if (cursor_->kind == JSONValue::Array) {
        if (name)
            throw Error("field(\"" + str(name) + "\", ...) current container is an array, so cannot have named members");
        cursor_->pushBack(std::move(value));
        ++index_;
        return;
    }
    if (!name)
        throw Error("field(...) current container is an object, so members must be named");
    if (!cursor_->insert(name, std::move(value)).second)
        throw Error("field \"" + str(name) + "\" already exists");
}

template <Operation Op>
const JSONValue& JSONSerialization<Op>::locate(const char* name) {
    if (cursor_->kind == JSONValue::Array) {
        uint64_t i = index_++;
        return cursor_->at(i);
    }
    if (!name && cursor_->kind == JSONValue::Object)
        throw Error("field(...) current container is an object, so members must be named");
    return cursor_->getMember(str(name));
}

template <Operation Op>
template <class T>
void JSONSerialization<Op>::scalar(const char* name, T* value) {
    if (!value)
        throw Error("field(\"" + str(name) + "\") has no variable");
    if constexpr (Op == Save) {
        if constexpr (std::is_same_v<T, double>) {
            // JSON cannot hold these, and the restore would not get the value back.
            if (!std::isfinite(*value)) {
                std::ostringstream os;
                os << "field \"" << str(name) << "\" holds " << *value << ", which cannot be saved";
                throw Error(os.str());
            }
        }
        store(name, build(*value));
    } else if constexpr (Op == Restore) {
        *value = convert<T>(locate(name));
    } else {
        const JSONValue& stored = locate(name);
        T expected = convert<T>(stored);
        if (differs(expected, *value)) {
            consistent_ = false;
            std::ostringstream os;
            os << path(name) << " is inconsistent: Expected ";
            print(os, expected);
            os << ", found ";
            print(os, *value);
            message(os.str().c_str());
        }
    }
}

template <Operation Op>
std::string JSONSerialization<Op>::path(const char* name) const {
    std::string p;
    auto step = [&p](const JSONValue* container, const JSONValue* child, uint64_t resume) {
        if (container->kind == JSONValue::Object) {
            const char* key = "<invalid>";
            for (auto it = container->objectBegin(); it != container->objectEnd(); ++it)
                if (&it->second == child) {
                    key = it->first.c_str();
                    break;
                }
            if (!p.empty())
                p += '.';
            p += key;
        } else {
            p += "[" + std::to_string(resume - 1) + "]";
        }
    };
    for (std::size_t k = 0; k < stack_.size(); ++k) {
        const JSONValue* child = k + 1 < stack_.size() ? stack_[k + 1].container : cursor_;
        step(stack_[k].container, child, stack_[k].resume);
    }
    if (cursor_->kind == JSONValue::Array)
        p += "[" + std::to_string(index_ - 1) + "]";
    if (name) {
        if (!p.empty())
            p += '.';
        p += name;
    }
    return p;
}

template <Operation Op>
void JSONSerialization<Op>::open(const char* name, bool array, uint64_t* count) {
    const char* op = array ? "start_array" : "start_object";
    JSONValue* child;
    if constexpr (Op == Save) {
        JSONValue fresh = array ? JSONValue::makeArray(0) : JSONValue::makeObject();
        if (cursor_->kind == JSONValue::Array) {
            if (name)
                throw Error(std::string(op) + "(\"" + name + "\") current container is an array, so cannot have named members");
            cursor_->pushBack(std::move(fresh));
            child = &cursor_->at(cursor_->arraySize() - 1);
        } else {
            if (!name)
                throw Error(std::string(op) + "() current container is an object, so members must be named");
            auto r = cursor_->insert(name, std::move(fresh));
            if (!r.second)
                throw Error("member \"" + str(name) + "\" already exists");
            child = &r.first->second;
        }
    } else {
        if (cursor_->kind == JSONValue::Array) {
            child = &cursor_->at(index_);
        } else {
            if (!name && cursor_->kind == JSONValue::Object)
                throw Error(std::string(op) + "() current container is an object, so members must be named");
            child = &cursor_->getMember(str(name));
        }
    }
    stack_.push_back({cursor_, index_ + 1});
    cursor_ = child;
    index_ = 0;
    if constexpr (Op != Save) {
        if (array && count && child->kind == JSONValue::Array)
            *count = child->arraySize();
    }
}

template <Operation Op>
void JSONSerialization<Op>::close(const char* name, bool array) {
    const std::string op = array ? "end_array" : "end_object";
    if (stack_.empty())
        throw Error(op + "(\"" + str(name) + "\") called with no open container");
    JSONValue* closed = cursor_;
    const uint64_t consumed = index_;
    cursor_ = stack_.back().container;
    index_ = stack_.back().resume;
    stack_.pop_back();
    // Checked once the container is closed, as every other closing error is.
    if constexpr (Op != Save) {
        if (array) {
            uint64_t size = closed->arraySize(); // WrongType when not an array
            if (consumed != size)
                throw Error(op + "(\"" + str(name) + "\") called before all elements were consumed. " +
                            std::to_string(consumed) + "items consumed but array has " + std::to_string(size) +
                            " elements");
        }
    }
    if (cursor_->kind == JSONValue::Array) {
        if (name)
            throw Error(op + "(\"" + name + "\") current container is an array, so cannot have named members");
        return;
    }
    if (!name)
        throw Error(op + "() current container is an object, so members must be named");
    if (array && closed->kind != JSONValue::Array)
        throw Error(op + "(\"" + name + "\") current item is an object not an array");
    if (!array && closed->kind != JSONValue::Object)
        throw Error(op + "(\"" + name + "\") current item is an array not an object");
    if (&cursor_->getMember(name) != closed)
        throw Error(op + "(\"" + name + "\") does not match current " + (array ? "array" : "object"));
}

template <Operation Op> void JSONSerialization<Op>::field(const char* n, uint8_t* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, uint16_t* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, uint32_t* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, uint64_t* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, int8_t* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, int16_t* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, int32_t* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, int64_t* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, double* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, bool* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::field(const char* n, std::string* v) { scalar(n, v); }
template <Operation Op> void JSONSerialization<Op>::start_object(const char* n) { open(n, false, nullptr); }
template <Operation Op> void JSONSerialization<Op>::end_object(const char* n) { close(n, false); }
template <Operation Op> void JSONSerialization<Op>::start_array(const char* n, uint64_t* c) { open(n, true, c); }
template <Operation Op> void JSONSerialization<Op>::end_array(const char* n) { close(n, true); }

template class JSONSerialization<Save>;
template class JSONSerialization<Restore>;
template class JSONSerialization<Check>;

} // namespace cp

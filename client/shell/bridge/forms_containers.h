#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/bridge/weak_callable.h"

// Three small containers whose operations are also callable properties, so a holder of the
// callables can read and change them without knowing the class; the callables hold the container
// weakly and do nothing once it is gone. Missing values are std::nullopt. An index beyond the size
// reads as 0 or none and is not written (the callers pass only existing indices).

class IOSFormsIntArray : public std::enable_shared_from_this<IOSFormsIntArray> {
public:
    static std::shared_ptr<IOSFormsIntArray> Array();

    int32_t Get(uint32_t index) const { return index < values.size() ? values[index] : 0; }
    void Set(uint32_t index, int32_t value) {
        if (index < values.size()) values[index] = value;
    }
    uint32_t Size() const { return uint32_t(values.size()); }
    void Add(int32_t value) { values.push_back(value); }
    void Clear() { values.clear(); }
    // Replaces the entry, or appends when the index equals the size.
    void SetAt(uint32_t index, int32_t value) {
        if (index == values.size())
            values.push_back(value);
        else
            Set(index, value);
    }
    int32_t operator[](uint32_t index) const { return Get(index); }

    WeakCallable<int32_t(uint32_t)> get;
    WeakCallable<void(uint32_t, int32_t)> set;
    WeakCallable<uint32_t()> size;
    WeakCallable<void(int32_t)> add;
    WeakCallable<void()> clear;

private:
    IOSFormsIntArray() = default;
    std::vector<int32_t> values;
};

class IOSFormsStringArray : public std::enable_shared_from_this<IOSFormsStringArray> {
public:
    using Text = std::optional<std::string>;
    static std::shared_ptr<IOSFormsStringArray> Array();

    Text Get(uint32_t index) const { return index < values.size() ? values[index] : std::nullopt; }
    void Set(uint32_t index, Text value) {
        if (index < values.size()) values[index] = std::move(value);
    }
    uint32_t Size() const { return uint32_t(values.size()); }
    void Add(Text value) { values.push_back(std::move(value)); }
    void Clear() { values.clear(); }
    void SetArray(std::vector<Text> all) { values = std::move(all); }
    void SetAt(uint32_t index, Text value) {
        if (index == values.size())
            values.push_back(std::move(value));
        else
            Set(index, std::move(value));
    }
    Text operator[](uint32_t index) const { return Get(index); }

    WeakCallable<Text(uint32_t)> get;
    WeakCallable<void(uint32_t, Text)> set;
    WeakCallable<uint32_t()> size;
    WeakCallable<void(Text)> add;
    WeakCallable<void()> clear;
    WeakCallable<void(std::vector<Text>)> setArray;

private:
    IOSFormsStringArray() = default;
    std::vector<Text> values;
};

class FormsStringDictionary : public std::enable_shared_from_this<FormsStringDictionary> {
public:
    using Text = std::optional<std::string>;
    static std::shared_ptr<FormsStringDictionary> Dictionary();

    // None for a missing key and for a key put with none.
    Text Get(const std::string& key) const {
        auto it = entries.find(key);
        return it == entries.end() ? std::nullopt : it->second;
    }
    void Put(const std::string& key, Text value) { entries[key] = std::move(value); }

    WeakCallable<Text(const std::string&)> get;
    WeakCallable<void(const std::string&, Text)> put;

private:
    FormsStringDictionary() = default;
    std::map<std::string, Text> entries;
};

// The map behind PropertySet, shared by its operations and its encoder and decoder.
#pragma once

#include <map>

#include "djv_propertyset.h"

namespace _Orv_Internal_NS_ {

// The marker that ends the encoded form; it also marks a length the format cannot carry.
constexpr uint32_t kPropertySetEndMarker = 0x0000FFFF;

class PropertySetImpl : public Orvane::DjVu::PropertySet {
 public:
  using Map = std::map<Orvane::String, Orvane::String, Orvane::String::Less>;

  uint32_t count() const override { return uint32_t(map_.size()); }
  bool isEmpty() const override { return map_.empty(); }
  void clear() override { map_.clear(); }
  bool has(const Orvane::String& key) const override { return map_.count(key) != 0; }
  Orvane::String get(const Orvane::String& key) const override;
  void set(const Orvane::String& key, const Orvane::String& value) override;
  void erase(const Orvane::String& key) override { map_.erase(key); }
  Orvane::AutoPtr<Orvane::DjVu::PropertySetIterator> createIterator() override;
  Orvane::AutoPtr<Orvane::DjVu::PropertySet> clone() const override;
  void encode(Orvane::Stream* stream) const override;    // djv_propertyset_enc.cpp
  void decode(Orvane::Stream* stream) override;          // djv_propertyset_dec.cpp
  void merge(const Orvane::DjVu::PropertySet* other) override;
  bool isIdenticalTo(const Orvane::DjVu::PropertySet* other) const override;

  const Map& getMap() const { return map_; }

 private:
  Map map_;
};

}  // namespace _Orv_Internal_NS_

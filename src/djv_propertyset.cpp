// PropertySet and its iterator: the map operations.
#include "djv_propertyset_impl.h"

#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::PropertySet;
using Orvane::DjVu::PropertySetIterator;

namespace _Orv_Internal_NS_ {

namespace {

// The iterator holds a counted reference to its set, so the set outlives it. The end position of
// the map doubles as the "before the first entry" position, which is why a new or reset iterator
// starts there.
class PropertySetIteratorImpl : public PropertySetIterator {
 public:
  explicit PropertySetIteratorImpl(PropertySetImpl* set) : set_(set), pos_(set->getMap().end()) {}

  bool next() override {
    const PropertySetImpl::Map& map = set_->getMap();
    // From the end position, next moves to the first entry, so calling next again after it
    // returned false starts a new pass.
    pos_ = pos_ == map.end() ? map.begin() : std::next(pos_);
    return pos_ != map.end();
  }
  void reset() override { pos_ = set_->getMap().end(); }
  String getKey() const override { return pos_ == set_->getMap().end() ? String() : pos_->first; }
  String getValue() const override { return pos_ == set_->getMap().end() ? String() : pos_->second; }

 private:
  AutoPtr<PropertySetImpl> set_;
  PropertySetImpl::Map::const_iterator pos_;
};

// dynamic_cast turns both null and another implementation into null, so both throw the same error.
// isIdenticalTo uses this helper too, and its error still names merge.
const PropertySetImpl* asImpl(const PropertySet* other) {
  const auto* impl = dynamic_cast<const PropertySetImpl*>(other);
  if (!impl) ORV_THROW("Orvane::DjVu::PropertySet::merge", Orvane::errInvalidParam, "inPropSet is NULL!");
  return impl;
}

}  // namespace

String PropertySetImpl::get(const String& key) const {
  const auto it = map_.find(key);
  return it == map_.end() ? String() : it->second;
}

// A key that is absent is added even when the value is empty. An empty value removes only a key
// that is already present.
void PropertySetImpl::set(const String& key, const String& value) {
  const auto it = map_.find(key);
  if (it == map_.end()) {
    map_.emplace(key, value);
  } else if (value.isEmpty()) {
    map_.erase(it);
  } else {
    it->second = value;
  }
}

AutoPtr<PropertySetIterator> PropertySetImpl::createIterator() { return new PropertySetIteratorImpl(this); }

AutoPtr<PropertySet> PropertySetImpl::clone() const {
  AutoPtr<PropertySetImpl> copy = new PropertySetImpl;
  copy->map_ = map_;
  return copy;
}

void PropertySetImpl::merge(const PropertySet* other) {
  const PropertySetImpl* impl = asImpl(other);
  // Merging a set into itself would only rewrite every value with itself.
  if (impl == this) return;
  for (const auto& [key, value] : impl->map_) map_[key] = value;
}

bool PropertySetImpl::isIdenticalTo(const PropertySet* other) const {
  const PropertySetImpl* impl = asImpl(other);
  // Equal sizes and one shared key order let both maps be walked in step, so `a` never passes its
  // end.
  if (impl->map_.size() != map_.size()) return false;
  auto a = map_.begin();
  for (auto b = impl->map_.begin(); b != impl->map_.end(); ++a, ++b) {
    if (a->first != b->first || a->second != b->second) return false;
  }
  return true;
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu {

AutoPtr<PropertySet> PropertySet::create() { return new _Orv_Internal_NS_::PropertySetImpl; }

AutoPtr<PropertySet> PropertySet::create(Stream* stream) {
  AutoPtr<PropertySet> set = create();
  set->decode(stream);
  return set;
}

}  // namespace Orvane::DjVu

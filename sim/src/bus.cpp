/*
 * Holds the process-wide list of simulated devices and the counters and hooks that tests use to
 * script it. Devices are appended under the bus mutex; removal also marks the entry and its sensor
 * as gone, because holders of shared pointers can outlive the list. Creation and count requests
 * take their number under the lock, run the hook unlocked, then lock again to read the result, so
 * a hook's changes affect the very request that triggered it.
 */
#include <algorithm>

#include "sim_internal.h"

namespace qvdsim {

namespace detail {

BusImpl& bus() {
  // Lives as long as the process. A fresh bus holds the default sensor, so a
  // program on the simulated build finds a finger without any set-up.
  static BusImpl* instance = [] {
    auto* b = new BusImpl();
    // Plugs through the local pointer, since calling bus() here would re-enter the static's own
    // initialisation.
    b->plug(defaultSensor());
    return b;
  }();
  return *instance;
}

void BusImpl::reset() {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    e->present = false;
    if (e->sensor) e->sensor->setPresent(false);
  }
  entries_.clear();
  hook_ = nullptr;
  countHook_ = nullptr;
  countRequests_ = 0;
  failCreations_ = 0;
  creations_ = 0;
}

std::shared_ptr<Sensor> BusImpl::plug(const SensorConfig& config) {
  auto entry = std::make_shared<Entry>();
  entry->vendorId = config.vendorId;
  entry->productId = config.productId;
  entry->name = config.productName;
  entry->sensor = std::make_shared<SensorImpl>(config);
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
  return entry->sensor;
}

// The entry gets no sensor, which is why reset and unplugAll test for one.
void BusImpl::plugForeign(std::uint16_t vendorId, std::uint16_t productId, const std::string& name) {
  auto entry = std::make_shared<Entry>();
  entry->vendorId = vendorId;
  entry->productId = productId;
  entry->name = name;
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

void BusImpl::unplugSensor(const SensorImpl* sensor) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if ((*it)->sensor.get() == sensor) {
      (*it)->present = false;
      (*it)->sensor->setPresent(false);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void BusImpl::unplug(const std::shared_ptr<Sensor>& sensor) {
  unplugSensor(dynamic_cast<const SensorImpl*>(sensor.get()));
}

void BusImpl::unplugAll() {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    e->present = false;
    if (e->sensor) e->sensor->setPresent(false);
  }
  entries_.clear();
}

// Replaces what is left of an earlier count instead of adding to it.
void BusImpl::failCreations(int n) {
  std::lock_guard lock(mutex_);
  failCreations_ = n;
}

void BusImpl::onCreate(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void BusImpl::onCount(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  countHook_ = std::move(hook);
}

std::size_t BusImpl::driverCount() {
  std::function<void(int)> hook;
  int number;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the hook alive while it runs, even if it installs another.
    hook = countHook_;
    number = countRequests_++;
  }
  if (hook) hook(number);  // outside the lock: the hook may plug or unplug
  return deviceCount();
}

std::size_t BusImpl::deviceCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool BusImpl::beginCreation() {
  std::function<void(int)> hook;
  int number;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
    number = creations_++;
  }
  if (hook) hook(number);  // outside the lock: the hook may plug or unplug
  std::lock_guard lock(mutex_);
  // After failCreations(2), the next calls give false, false, true; failed creations use up a
  // number too.
  if (failCreations_ > 0) {
    --failCreations_;
    return false;
  }
  return true;
}

std::vector<std::shared_ptr<Entry>> BusImpl::entries() const {
  std::lock_guard lock(mutex_);
  // The copied list stays fixed, but its entries are shared, so a later unplug still shows in
  // their present flag.
  return entries_;
}

}  // namespace detail

Bus& Bus::instance() { return detail::bus(); }

}  // namespace qvdsim

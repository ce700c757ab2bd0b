/*
 * Holds each driver's typed tag values and moves the self-changing ones on with time. Load fills
 * m_drivers and m_moving, the (driver index, position) list of changing tags. Find, Get and Set
 * look tags up under m_lock, and Tick advances only the tags in m_moving. Load must run before the
 * others; FindTag expects the caller to hold m_lock already.
 */
#include "SimTags.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// Reads up to n numbers separated by white space; false at the first one that does not parse.
bool ParseNumbers(std::istringstream& in, int n, double* out) {
    for (int i = 0; i < n; i++) {
        if (!(in >> out[i])) return false;
    }
    return true;
}

}  // namespace

bool CSimTagDb::Load(const std::vector<SSimDriver>& drivers, std::string& err) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A reload starts from nothing, so positions and the moving list never mix two projects.
    m_drivers.clear();
    m_moving.clear();
    for (const SSimDriver& d : drivers) {
        SDriver drv;
        drv.id = d.id;
        for (const SSimTag& t : d.tags) {
            STag tag;
            tag.name = t.name;
            // The project gives every value as text; ChangeType converts it to the tag's declared
            // type.
            XVariant text(t.value.c_str());
            if (t.vt == VT_BSTR) {
                // On the wire in the server's code page, as a server on
                // this system sends texts.
                std::string wire;
                if (!ValueTextFromUtf8(t.value.data(), t.value.size(), wire)) {
                    err = "tag " + t.name + ": text does not convert to this system's code page";
                    return false;
                }
                tag.value = XVariant(wire.c_str());
            } else if (text.ChangeType(t.vt) != 0) {
                err = "tag " + t.name + ": bad value '" + t.value + "'";
                return false;
            } else {
                tag.value = text;
            }
            // base is the centre a sine swings around.
            tag.base = tag.value.ToDouble();
            std::istringstream in(t.change);
            std::string kind;
            double n[3];
            // A blank change leaves the tag at kNone, so it never moves.
            if (in >> kind) {
                bool ok = false;
                if (kind == "ramp" && ParseNumbers(in, 2, n)) {
                    tag.change = STag::kRamp;
                    tag.a = n[0];
                    // The period is truncated: "ramp 1.5 250.9" gives a = 1.5 and periodMs = 250.
                    tag.periodMs = static_cast<int64_t>(n[1]);
                    ok = true;
                } else if (kind == "sine" && ParseNumbers(in, 2, n)) {
                    tag.change = STag::kSine;
                    tag.a = n[0];
                    tag.periodMs = static_cast<int64_t>(n[1]);
                    ok = true;
                } else if (kind == "random" && ParseNumbers(in, 3, n)) {
                    tag.change = STag::kRandom;
                    tag.a = n[0];
                    tag.b = n[1];
                    tag.periodMs = static_cast<int64_t>(n[2]);
                    ok = true;
                }
                // Rejects periods that truncate to 0 or less (such as "sine 5 0.5"), as well as
                // changes on text or date tags.
                if (!ok || tag.periodMs <= 0 || t.vt == VT_BSTR || t.vt == VT_DATE) {
                    err = "tag " + t.name + ": bad change '" + t.change +
                          "' (ramp STEP MS, sine AMPLITUDE MS, random MIN MAX MS; numbers only)";
                    return false;
                }
            }
            // emplace keeps the first position when two tags share a name.
            drv.byName.emplace(tag.name, static_cast<uint16_t>(drv.tags.size()));
            // m_drivers.size() is this driver's index, because the driver is pushed only after its
            // tags.
            if (tag.change != STag::kNone) m_moving.emplace_back(m_drivers.size(), drv.tags.size());
            drv.tags.push_back(tag);
        }
        m_drivers.push_back(drv);
    }
    return true;
}

const CSimTagDb::STag* CSimTagDb::FindTag(uint16_t id, uint16_t pos) const {
    for (const SDriver& d : m_drivers) {
        // The first driver with a matching id decides the result; a pos past its tags gives
        // nullptr.
        if (d.id == id) return pos < d.tags.size() ? &d.tags[pos] : nullptr;
    }
    return nullptr;
}

uint16_t CSimTagDb::Find(uint16_t id, const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const SDriver& d : m_drivers) {
        if (d.id != id) continue;
        auto it = d.byName.find(name);
        if (it != d.byName.end()) return it->second;
    }
    return 0xFFFF;
}

bool CSimTagDb::Get(uint16_t id, uint16_t pos, XVariant& value) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const STag* t = FindTag(id, pos);
    if (t == nullptr) return false;
    value = t->value;
    return true;
}

bool CSimTagDb::Set(uint16_t id, uint16_t pos, const XVariant& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    STag* t = const_cast<STag*>(FindTag(id, pos));
    if (t == nullptr) return false;
    XVariant v;
    // Converts the write to the tag's existing type; on failure the tag stays unchanged. Updating
    // base makes a sine swing around the written value.
    if (v.ChangeType(t->value.vt, &value) != 0) return false;
    t->value = v;
    t->base = v.ToDouble();
    return true;
}

std::vector<SimTagKey> CSimTagDb::Tick(int64_t nowMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<SimTagKey> changed;
    for (const auto& at : m_moving) {
        SDriver& d = m_drivers[at.first];
        const size_t i = at.second;
        STag& t = d.tags[i];
        // A sine moves in 20 steps a period; the others once a period.
        int64_t step =
            t.change == STag::kSine ? std::max<int64_t>(t.periodMs / 20, 10) : t.periodMs;
        // The first tick only starts the clock and reports no change.
        if (t.startMs < 0) {
            t.startMs = nowMs;
            t.nextMs = nowMs + step;
            continue;
        }
        if (nowMs < t.nextMs) continue;
        // The next step is timed from now, so a late tick does not trigger catch-up steps.
        t.nextMs = nowMs + step;
        double x;
        if (t.change == STag::kRamp) {
            x = t.value.ToDouble() + t.a;
            // A ramp of step 1 starting at 1e9 gives 1e9+1, which wraps to 0.
            if (std::fabs(x) > 1e9) x = 0;
        } else if (t.change == STag::kSine) {
            const double kPi = 3.14159265358979323846;
            // With base 50, amplitude 10 and period 1000, 250 ms after the start this gives 60.
            x = t.base + t.a * std::sin(2 * kPi * (nowMs - t.startMs) / t.periodMs);
        } else {
            x = std::uniform_real_distribution<double>(t.a, t.b)(m_random);
        }
        XVariant num(x, VT_R8);
        XVariant v;
        if (t.value.vt == VT_BOOL) {
            v = x >= 0.5;  // a Boolean ramps or wanders between 0 and 1
        } else if (v.ChangeType(t.value.vt, &num) != 0) {
            // If the value cannot convert, the tag is skipped, but nextMs has already moved on.
            continue;
        }
        if (t.change == STag::kSine) {
            double base = t.base;
            t.value = v;
            t.base = base;
        } else {
            t.value = v;
        }
        // Driver 2, position 5 gives the key 0x00020005.
        changed.push_back(MakeTagKey(d.id, static_cast<uint16_t>(i)));
    }
    return changed;
}

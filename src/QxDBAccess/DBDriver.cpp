/*
 * Keeps a driver's tag table, with a value, name, subscribe flag and id at each position, all
 * guarded by m_tagLock. It also keeps one tag callback handle, set once and released with the
 * driver. Readers copy a value or a whole tag out under the lock, and writers put one in.
 * Positions at or past the table size are refused with false.
 */
#include "DBDriver.h"

#include "DBCore.h"

CDBDriver::CDBDriver() : m_tagNotifyFn(nullptr), m_drvId(0), m_pDBCore(nullptr) {}

// The handle is given back through the release function, if one was passed with it.
CDBDriver::~CDBDriver() {
    void* fn = m_tagNotifyFn.load();
    if (fn != nullptr && m_pfnReleaseNotify != nullptr) m_pfnReleaseNotify(fn);
}

// Only the first non-null handle is kept. The receive thread is started if the driver is already
// attached to a core.
bool CDBDriver::SetTagNotifyFn(void* fn, void (*pfnRelease)(void*)) {
    void* none = nullptr;
    if (fn == nullptr || !m_tagNotifyFn.compare_exchange_strong(none, fn)) return false;
    m_pfnReleaseNotify = pfnRelease;
    if (CDBCore* core = m_pDBCore.load()) core->NeedReceiveThread();
    return true;
}

// Every tag's id equals its position, from 0 to dwCount - 1, stored as a WORD.
void CDBDriver::SetTagCount(DWORD dwCount) {
    std::lock_guard<std::mutex> lock(m_tagLock);
    m_tags.resize(dwCount);
    for (DWORD i = 0; i < dwCount; i++)
        m_tags[i].id = static_cast<WORD>(i);
    m_nTags = dwCount;
}

bool CDBDriver::CopyTagValue(WORD pos, XVariant& value) const {
    std::lock_guard<std::mutex> lock(m_tagLock);
    if (pos >= m_tags.size()) return false;
    value = m_tags[pos].value;
    return true;
}

bool CDBDriver::CopyTag(WORD pos, STag& tag) const {
    std::lock_guard<std::mutex> lock(m_tagLock);
    if (pos >= m_tags.size()) return false;
    tag.value = m_tags[pos].value;
    tag.strTag = m_tags[pos].strTag;
    tag.id = m_tags[pos].id;
    tag.bSubscribe = m_tags[pos].bSubscribe;
    return true;
}

bool CDBDriver::PutTagValue(WORD pos, const XVariant& value) {
    std::lock_guard<std::mutex> lock(m_tagLock);
    if (pos >= m_tags.size()) return false;
    m_tags[pos].value = value;
    return true;
}

/*
 * Keeps cast members under numbers that start at 1 and owns their dib handles, freeing them on
 * replacement and destruction.
 */
#include "player/host/host.h"

namespace kelvora::host {

CastLibrary::~CastLibrary() {
  for (CastMember& m : members_) GlobalFree(m.dib);
}

CastMember* CastLibrary::Member(MoaLong number) {
  if (number < 1 || size_t(number) > members_.size()) return nullptr;
  return &members_[size_t(number) - 1];
}

// Fills any gap with empty members: asking for 3 in an empty cast also makes 1 and 2.
CastMember* CastLibrary::Slot(MoaLong number) {
  if (number < 1 || number > kSlots) return nullptr;
  while (members_.size() < size_t(number))
    members_.push_back(CastMember{"member " + std::to_string(members_.size() + 1), nullptr, false, {}});
  return &members_[size_t(number) - 1];
}

int CastLibrary::Add(std::string name, HGLOBAL dib) {
  members_.push_back(CastMember{std::move(name), dib, false, {}});
  return int(members_.size());
}

bool CastLibrary::Put(MoaLong number, std::string name, std::string file, HGLOBAL dib) {
  CastMember* m = Slot(number);
  // On false dib is neither stored nor freed, so it stays the caller's.
  if (m == nullptr || m->dib != nullptr) return false;
  *m = CastMember{std::move(name), dib, false, std::move(file)};
  return true;
}

void CastLibrary::Replace(CastMember& member, HGLOBAL dib) {
  // Putting back the same handle must not free it.
  if (member.dib != dib) GlobalFree(member.dib);
  member.dib = dib;
  member.changed = true;
}

}  // namespace kelvora::host

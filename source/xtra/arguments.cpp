/*
 * Moves values between Lingo and C++ for one method call. LingoCall hands out arguments, which the
 * converters turn into text or rects, while ListView fetches list items as owned values. Results
 * go the other way: ListBuilder wraps each point or rect in a temporary value, appends it, and
 * lets scope end release it. Alerts reach the movie through the record's shared gTempArg.
 */
#include "source/xtra/arguments.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "source/valuechecker.h"

namespace kelvora {

std::string ToText(IMoaMmValue* values, const MoaMmValue& v, size_t bufferSize) {
  if (bufferSize == 0) return {};
  std::vector<char> text(bufferSize, '\0');
  values->ValueToString(&v, text.data(), MoaLong(bufferSize));
  // Guarantees an end inside the buffer, so a bufferSize of 4 yields at most 3 characters.
  text.back() = '\0';
  return text.data();
}

Rect ToQuickDrawRect(const MoaRect& r) {
  Rect q;
  // The casts wrap: 70000 becomes 4464 (70000 - 65536).
  MacSetRect(&q, int16_t(r.left), int16_t(r.top), int16_t(r.right), int16_t(r.bottom));
  return q;
}

Rect ClampToQuickDrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Here 70000 becomes 32767 and -40000 becomes -32768.
  auto clamp = [](int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); };
  Rect r;
  MacSetRect(&r, clamp(left), clamp(top), clamp(right), clamp(bottom));
  return r;
}

MoaLong ListView::Count() const { return lists_->CountElements(&list_); }

OwnedValue ListView::Item(MoaLong index) const {
  OwnedValue item(values_);
  lists_->GetValueByIndex(&list_, index, item.fill());
  return item;
}

ListBuilder::ListBuilder(IMoaMmValue* values, IMoaMmList* lists, IMoaMmListIntegers* integers, MoaMmValue* target)
    : values_(values), lists_(lists), integers_(integers), target_(target) {
  // Nothing releases the slot's earlier value here, so the caller must pass one that owns nothing.
  lists_->NewListValue(target_);
}

// Reached only when integers_ is null, so no buffered integers are waiting.
void ListBuilder::AppendIntegerValue(MoaLong i) {
  OwnedValue v(values_);
  values_->IntegerToValue(i, v.fill());
  Append(v.get());
}

void ListBuilder::AppendPoint(MoaLong column, MoaLong row) {
  // MoaPoint takes the row first: column 5, row 9 is stored as {9, 5}.
  const MoaPoint p{row, column};
  OwnedValue v(values_);
  values_->PointToValue(&p, v.fill());
  Append(v.get());
}

void ListBuilder::AppendRect(const MoaRect& r) {
  OwnedValue v(values_);
  values_->RectToValue(&r, v.fill());
  Append(v.get());
}

LingoCall::LingoCall(TStdXtra* x, MoaMmCallInfo* call) : LingoCall(x, call, x->pMmUtils) {}

LingoCall::LingoCall(TStdXtra* x, MoaMmCallInfo* call, IMoaMmValue* values)
    : call_(call), values_(values), lists_(x->pMmList), integers_(x->pMmListIntegers) {}

const MoaMmValue& LingoCall::Arg(int slot) const {
  // A host may pass fewer arguments than the method table declares; the
  // missing ones read as VOID rather than from past the array.
  if (call_->pArgs == nullptr || slot < 0 || slot >= call_->nargs) return kVoidMoaMmValue;
  return call_->pArgs[slot];
}

void LingoCall::ResultInteger(MoaLong i) { values_->IntegerToValue(i, &call_->resultValue); }

void Alert(TStdXtra* x, const char* message) {
  if (x->pDrMovie == nullptr) return;
  x->pMmValue->ValueRelease(&x->gTempArg);
  x->pMmValue->StringToValue(message, &x->gTempArg);
  MoaMmSymbol alert = 0;
  x->pMmValue->StringToSymbol("alert", &alert);
  x->pDrMovie->CallHandler(alert, 1, &x->gTempArg, nullptr);
  // The handler has shown the text; the string value is not needed again.
  x->pMmValue->ValueRelease(&x->gTempArg);
  // Destroying the object releases gTempArg again; VOID keeps this string from being released
  // twice.
  x->gTempArg = kVoidMoaMmValue;
}

void AlertAndQuit(TStdXtra* x, const char* message) {
  if (x->pDrMovie == nullptr) return;
  Alert(x, message);
  MoaMmSymbol quit = 0;
  x->pMmValue->StringToSymbol("quit", &quit);
  x->pDrMovie->CallHandler(quit, 0, nullptr, nullptr);
}

}  // namespace kelvora

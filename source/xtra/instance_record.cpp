// Creation and destruction of the instance record.
#include <initializer_list>

#include "source/capture/capture_session.h"
#include "source/valuechecker.h"
#include "source/change/blob_scratch.h"

namespace {

template <class Service>
MoaError Acquire(TStdXtra* x, const MoaInterfaceID& iid, Service** field) {
  return x->moa.pCallback->QueryInterface(&iid, reinterpret_cast<void**>(field));
}

template <class Service>
void ReleaseService(Service*& field) {
  if (field != nullptr) field->Release();
  field = nullptr;
}

}  // namespace

MoaError MoaCreate_TStdXtra(MoaObject* obj) {
  auto* x = reinterpret_cast<TStdXtra*>(obj);
  MoaError err;
  // The first service that cannot be had ends creation; later ones are not
  // asked for.
  if ((err = Acquire(x, IID_IMoaHandle, &x->pHandle)) != kMoaErr_NoErr) return err;
  if ((err = Acquire(x, IID_IMoaAppInfo, &x->pAppInfo)) != kMoaErr_NoErr) return err;
  if ((err = Acquire(x, IID_IMoaMmValue, &x->pMmValue)) != kMoaErr_NoErr) return err;
  if ((err = Acquire(x, IID_IMoaMmUtils, &x->pMmUtils)) != kMoaErr_NoErr) return err;
  if ((err = Acquire(x, IID_IMoaMmList, &x->pMmList)) != kMoaErr_NoErr) return err;
  if ((err = Acquire(x, IID_IMoaDrPlayer, &x->pDrPlayer)) != kMoaErr_NoErr) return err;
  if ((err = Acquire(x, IID_IMoaDrUtils, &x->pDrUtils)) != kMoaErr_NoErr) return err;

  // Optional: without it, lists of integers are filled item by item.
  if (Acquire(x, IID_IMoaMmListIntegers, &x->pMmListIntegers) != kMoaErr_NoErr) x->pMmListIntegers = nullptr;

  x->pMmGC = nullptr;
  x->pDrMovie = nullptr;
  x->pDrCast = nullptr;
  x->pDrCastMem = nullptr;
  x->pDrPlayer->GetActiveMovie(&x->pDrMovie);
  return kMoaErr_NoErr;
}

void MoaDestroy_TStdXtra(MoaObject* obj) {
  auto* x = reinterpret_cast<TStdXtra*>(obj);
  // An object destroyed with its capture open closes it, so no device,
  // grabber or buffer outlives the object that owned it.
  if (kelvora::CaptureIsOpen(x)) kelvora::CloseCapture(x);
  kelvora::FreeBlobScratch(x);
  ReleaseService(x->pMmGC);
  ReleaseService(x->pDrMovie);  // GetActiveMovie handed out a reference
  // Scratch values still held by the record go back before the value
  // services do.
  IMoaMmValue* values = x->pMmUtils ? x->pMmUtils : x->pMmValue;
  if (values != nullptr) {
    for (MoaMmValue* v : {&x->gTempArg, &x->gTempArg2, &x->gTempArg3}) {
      values->ValueRelease(v);
      *v = kVoidMoaMmValue;
    }
  }
  ReleaseService(x->pHandle);
  ReleaseService(x->pMmValue);
  ReleaseService(x->pAppInfo);
  ReleaseService(x->pMmUtils);
  ReleaseService(x->pMmList);
  ReleaseService(x->pMmListIntegers);
  ReleaseService(x->pDrPlayer);
  ReleaseService(x->pDrUtils);
}

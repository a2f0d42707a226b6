// Our delta pack codec on a fake store's side, as the real store has its
// own: uploaded packs are applied to their base, and a download that names
// a blob the store has ("have") is answered with a pack against it.
#pragma once

#include "testing/fake_store.h"

namespace testkit {

struct PackCodecOptions {
  // Answer downloads with a pack only when it is at most three quarters of
  // the file (as a store that saves bandwidth would); else always.
  bool only_when_smaller = false;
};

void UsePackCodec(FakeStore& store, PackCodecOptions opts = {});

}  // namespace testkit

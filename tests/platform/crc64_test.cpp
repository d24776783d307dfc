#include "platform/formats/crc64/crc64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/formats/crc64/crc64_impl.h"

namespace zelfw {
namespace {

using UpdateFn = uint64_t (*)(uint64_t, const void*, size_t);

struct Form {
  const char* name;
  UpdateFn update;
};

std::vector<Form> FastForms() {
  std::vector<Form> forms{{"slicing16", &Crc64WeUpdateSlicing16}, {"dispatch", &Crc64WeUpdate}};
  if (Crc64WeHasClmul()) forms.push_back({"clmul", &Crc64WeUpdateClmul});
  if (Crc64WeHasVpclmul()) forms.push_back({"vpclmul", &Crc64WeUpdateVpclmul});
  return forms;
}

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

TEST(Crc64Test, CheckValueOfEveryForm) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc64We(check.data(), check.size()), 0x62EC59E3F1A4F00Aull);
  EXPECT_EQ(~Crc64WeUpdateReference(kCrc64WeInit, check.data(), check.size()),
            0x62EC59E3F1A4F00Aull);
  for (const Form& form : FastForms()) {
    EXPECT_EQ(~form.update(kCrc64WeInit, check.data(), check.size()), 0x62EC59E3F1A4F00Aull)
        << form.name;
  }
  EXPECT_EQ(Crc64We(nullptr, 0), 0u);
}

// Every length up to 4096 at every alignment within 16 bytes, with a state
// that is not the usual start value so its folding into the data is checked.
TEST(Crc64Test, FastFormsMatchReferenceOnEveryLengthAndAlignment) {
  const auto bytes = RandomBytes(4096 + 16, 7);
  const uint64_t state = 0x0123456789ABCDEFull;
  const auto forms = FastForms();
  for (size_t align = 0; align < 16; ++align) {
    const uint8_t* p = bytes.data() + align;
    uint64_t want = state;  // the reference over p[0, size), grown a byte at a time
    for (size_t size = 0; size <= 4096; ++size) {
      if (size > 0) want = Crc64WeUpdateReference(want, p + size - 1, 1);
      for (const Form& form : forms) {
        ASSERT_EQ(form.update(state, p, size), want)
            << form.name << " size " << size << " align " << align;
      }
    }
  }
}

TEST(Crc64Test, StreamingInUnevenPiecesEqualsOneCall) {
  const auto bytes = RandomBytes(100000, 11);
  const uint64_t whole = Crc64We(bytes.data(), bytes.size());
  const size_t pieces[] = {0, 1, 15, 16, 17, 127, 128, 129, 255, 4095, 3, 70000};
  uint64_t state = kCrc64WeInit;
  size_t offset = 0;
  for (size_t i = 0; offset < bytes.size(); ++i) {
    const size_t n = std::min(pieces[i % std::size(pieces)], bytes.size() - offset);
    state = Crc64WeUpdate(state, bytes.data() + offset, n);
    offset += n;
  }
  EXPECT_EQ(Crc64WeFinal(state), whole);
  EXPECT_EQ(~Crc64WeUpdateReference(kCrc64WeInit, bytes.data(), bytes.size()), whole);
}

// The fold constants recomputed independently through the byte-wise form:
// with a zero register, a message holding the single term x^(k-64) leaves
// x^(k-64) * x^64 mod P = x^k mod P.
TEST(Crc64Test, FoldConstantsAgreeWithTheByteWiseForm) {
  for (unsigned k : {128u, 192u, 256u, 320u, 384u, 448u, 512u, 576u, 640u, 704u, 768u, 832u,
                     896u, 960u, 1024u, 1088u}) {
    const unsigned degree = k - 64;
    std::vector<uint8_t> message(degree / 8 + 1, 0);
    message[0] = static_cast<uint8_t>(1u << (degree % 8));
    EXPECT_EQ(Crc64WeUpdateReference(0, message.data(), message.size()),
              crc64_detail::XPowModP(k))
        << "x^" << k;
  }
}

// mu = floor(x^128 / P) exactly when x^128 - mu * P has degree below 64.
TEST(Crc64Test, BarrettConstantIsTheQuotientOfX128ByP) {
  const uint64_t mu = crc64_detail::BarrettMu();
  const uint64_t poly = crc64_detail::kPoly;
  // mu * P with mu = x^64 + mu_lo and P = x^64 + poly, as 128 bits plus x^128.
  unsigned __int128 product = 0;
  for (int i = 0; i < 64; ++i) {
    if ((mu >> i) & 1) product ^= static_cast<unsigned __int128>(poly) << i;
  }
  product ^= static_cast<unsigned __int128>(mu) << 64;
  product ^= static_cast<unsigned __int128>(poly) << 64;
  // The x^128 terms cancel against the dividend; what is left is the remainder.
  EXPECT_EQ(static_cast<uint64_t>(product >> 64), 0u);
  EXPECT_EQ(mu, 0x578D29D06CC4F872ull);
}

}  // namespace
}  // namespace zelfw

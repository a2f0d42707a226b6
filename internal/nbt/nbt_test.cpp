#include "nbt/nbt.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "codec/gzip.h"
#include "testing/streams.h"
#include "testing/temp_dir.h"

namespace nbt {
namespace {

// Builds NBT bytes by hand, so fixtures do not depend on the encoder.
struct Bytes {
  std::string s;
  Bytes& u8(int v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Bytes& u64(uint64_t v) {
    return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
  }
  Bytes& str(std::string_view t) {
    u16(static_cast<uint32_t>(t.size()));
    s.append(t);
    return *this;
  }
  Bytes& tag(int type, std::string_view name) { return u8(type).str(name); }
  Bytes& raw(std::string_view t) {
    s.append(t);
    return *this;
  }
  // A root compound with an empty name around `body` (entries, no end mark).
  static std::string Root(const Bytes& body) {
    return Bytes().tag(kCompound, "").raw(body.s).u8(0).s;
  }
};

std::string ErrorOf(const base::Result<Named>& r) { return r ? "" : r.error().text(); }

// Every tag type once, in the order the reader must keep.
Bytes AllTypes() {
  Bytes b;
  b.tag(kByte, "byte").u8(0xFF);
  b.tag(kShort, "short").u16(0x8000);
  b.tag(kInt, "int").u32(0xFFFFFFFE);
  b.tag(kLong, "long").u64(0x0102030405060708ull);
  b.tag(kFloat, "float").u32(0x3FC00000);            // 1.5
  b.tag(kDouble, "double").u64(0xC004000000000000);  // -2.5
  b.tag(kByteArray, "bytes").u32(3).u8(1).u8(0x80).u8(3);
  b.tag(kString, "string").str("h\xc3\xa9llo");
  b.tag(kList, "list").u8(kInt).u32(2).u32(7).u32(8);
  b.tag(kCompound, "nested").tag(kString, "x").str("y").u8(0);
  b.tag(kIntArray, "ints").u32(2).u32(1).u32(0x80000000);
  b.tag(kLongArray, "longs").u32(1).u64(0xFFFFFFFFFFFFFFFFull);
  b.tag(kList, "empty").u8(0).u32(0);
  b.tag(kList, "compounds").u8(kCompound).u32(2).u8(0).tag(kByte, "b").u8(1).u8(0);
  b.tag(kList, "numbers").u8(kDouble).u32(2).u64(0x3FF0000000000000).u64(0x8000000000000000);  // 1,
                                                                                               // -0
  b.tag(kList, "shorts").u8(kShort).u32(1).u16(0xFFFF);
  return b;
}

TEST(ReadTest, EveryTagType) {
  auto r = Read(Bytes::Root(AllTypes()));
  ASSERT_TRUE(r) << r.error().text();
  const Compound& c = r->root;
  EXPECT_EQ(c.Keys(),
            (std::vector<std::string>{"byte", "short", "int", "long", "float", "double", "bytes",
                                      "string", "list", "nested", "ints", "longs", "empty",
                                      "compounds", "numbers", "shorts"}));
  EXPECT_EQ(*c.Get("byte")->As<int8_t>(), -1);
  EXPECT_EQ(*c.Get("short")->As<int16_t>(), -32768);
  EXPECT_EQ(*c.Get("int")->As<int32_t>(), -2);
  EXPECT_EQ(*c.Get("long")->As<int64_t>(), 0x0102030405060708ll);
  EXPECT_EQ(*c.Get("float")->As<float>(), 1.5f);
  EXPECT_EQ(*c.Get("double")->As<double>(), -2.5);
  EXPECT_EQ(*c.Get("bytes")->As<std::vector<int8_t>>(), (std::vector<int8_t>{1, -128, 3}));
  EXPECT_EQ(c.String("string"), "h\xc3\xa9llo");
  List list = c.GetList("list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.Elem(), kInt);
  EXPECT_EQ(*list.Items()[1].As<int32_t>(), 8);
  EXPECT_EQ(c.GetCompound("nested").String("x"), "y");
  EXPECT_EQ(*c.Get("ints")->As<std::vector<int32_t>>(), (std::vector<int32_t>{1, INT32_MIN}));
  EXPECT_EQ(*c.Get("longs")->As<std::vector<int64_t>>(), (std::vector<int64_t>{-1}));
  EXPECT_EQ(c.GetList("empty").Elem(), 0);
  EXPECT_EQ(c.GetList("empty").size(), 0u);
  List compounds = c.GetList("compounds");
  ASSERT_EQ(compounds.size(), 2u);
  EXPECT_EQ(compounds.Items()[0].As<Compound>()->size(), 0u);
  EXPECT_EQ(compounds.Items()[1].As<Compound>()->Int64("b"), 1);
  List numbers = c.GetList("numbers");
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(*numbers.Items()[0].As<double>(), 1.0);
  EXPECT_TRUE(std::signbit(*numbers.Items()[1].As<double>()));
  EXPECT_EQ(c.GetList("shorts").Items()[0].Type(), kShort);
  EXPECT_EQ(*c.GetList("shorts").Items()[0].As<int16_t>(), -1);
}

TEST(ReadTest, RootNameAndTrailingBytes) {
  std::string data = Bytes().tag(kCompound, "root").tag(kByte, "a").u8(1).u8(0).raw("junk").s;
  auto r = Read(data);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "root");
  EXPECT_EQ(r->root.Int64("a"), 1);
}

TEST(ReadTest, Failures) {
  auto big_count = [](uint32_t n) { return Bytes::Root(Bytes().tag(kByteArray, "a").u32(n)); };
  struct Case {
    const char* what;
    std::string data;
    std::string want;
  } cases[] = {
      {"empty", "", ErrTruncated.text()},
      {"string root", Bytes().tag(kString, "").str("x").s, "nbt: root is type 8, not a compound"},
      {"end inside compound", Bytes().tag(kCompound, "").tag(kInt, "a").u32(1).s,
       ErrTruncated.text()},
      {"short scalar", Bytes().tag(kCompound, "").tag(kLong, "a").u32(1).s, ErrTruncated.text()},
      {"unknown type", Bytes::Root(Bytes().tag(13, "a")), "nbt: unknown tag type 13"},
      {"item of type 0", Bytes::Root(Bytes().tag(kList, "a").u8(0).u32(1)),
       "nbt: unknown tag type 0"},
      {"count over limit", big_count(kMaxCount + 1), "nbt: bad length 67108865"},
      {"negative count", big_count(0xFFFFFFFF), "nbt: bad length -1"},
      {"list count over limit", Bytes::Root(Bytes().tag(kList, "a").u8(kByte).u32(kMaxCount + 1)),
       "nbt: bad length 67108865"},
      // Counts within the limit are taken, then fail on the bytes that are
      // not there, without reserving for the announced length first.
      {"count at limit", big_count(kMaxCount), ErrTruncated.text()},
      {"tiny file, huge long array", Bytes::Root(Bytes().tag(kLongArray, "a").u32(1 << 20).u64(1)),
       ErrTruncated.text()},
      {"tiny file, huge list of compounds",
       Bytes::Root(Bytes().tag(kList, "a").u8(kCompound).u32(kMaxCount).u8(0)),
       ErrTruncated.text()},
      {"tiny file, huge list of lists",
       Bytes::Root(Bytes().tag(kList, "a").u8(kList).u32(kMaxCount).u8(kList).u32(kMaxCount)),
       ErrTruncated.text()},
      {"string past the end", Bytes::Root(Bytes().tag(kString, "a").u16(0xFFFF).raw("ab")),
       ErrTruncated.text()},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(Read(c.data)), c.want) << c.what;
}

// Compounds nested so that the innermost payload sits at `depth`, holding
// `inner` (entries of that compound).
std::string Nested(int depth, const Bytes& inner) {
  Bytes b;
  b.tag(kCompound, "");
  for (int d = 1; d <= depth; d++) b.tag(kCompound, "c");
  b.raw(inner.s);
  for (int d = 0; d <= depth; d++) b.u8(0);
  return b.s;
}

TEST(ReadTest, DepthLimit) {
  EXPECT_EQ(ErrorOf(Read(Nested(512, Bytes()))), "");
  EXPECT_EQ(ErrorOf(Read(Nested(511, Bytes().tag(kList, "l").u8(kByte).u32(0)))), "");
  auto deep = Read(Nested(512, Bytes().tag(kByte, "b").u8(1)));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().Is(ErrTooDeep));
  EXPECT_EQ(deep.error().text(), "nbt: nested too deep");
  // A list item counts one level below its list.
  EXPECT_EQ(ErrorOf(Read(Nested(511, Bytes().tag(kList, "l").u8(kByte).u32(1).u8(1)))),
            "nbt: nested too deep");
}

TEST(ReadTest, RepeatedNameKeepsFirstPlaceWithLastValue) {
  for (int others : {2, 40}) {  // small compounds and large, indexed ones
    Bytes b;
    b.tag(kInt, "a").u32(1);
    for (int i = 0; i < others; i++) b.tag(kByte, "k" + std::to_string(i)).u8(i);
    b.tag(kInt, "a").u32(2);
    auto r = Read(Bytes::Root(b));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->root.size(), static_cast<size_t>(others + 1));
    EXPECT_EQ(r->root.Keys().front(), "a");
    EXPECT_EQ(r->root.Int64("a"), 2);
    EXPECT_EQ(r->root.Int64("k1"), 1);
  }
}

// Siblings of different sizes, so a compound is read after a smaller one,
// a larger one, an empty one and one too large to search linearly.
TEST(ReadTest, SiblingCompoundsOfEverySize) {
  const std::vector<int> sizes = {3, 3, 1, 0, 5, 100, 2, 17, 17, 4};
  Bytes b;
  b.tag(kList, "l").u8(kCompound).u32(static_cast<uint32_t>(sizes.size()));
  for (int n : sizes) {
    for (int i = 0; i < n; i++) b.tag(kInt, "k" + std::to_string(i)).u32(n * 1000 + i);
    b.u8(0);
  }
  std::string data = Bytes::Root(b);
  auto r = Read(data);
  ASSERT_TRUE(r) << r.error().text();
  const std::vector<Tag>& items = r->root.GetList("l").Items();
  ASSERT_EQ(items.size(), sizes.size());
  for (size_t j = 0; j < sizes.size(); j++) {
    const Compound& c = *items[j].As<Compound>();
    int n = sizes[j];
    ASSERT_EQ(c.size(), static_cast<size_t>(n)) << j;
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(c.Entries()[i].name, "k" + std::to_string(i)) << j;
      EXPECT_EQ(c.Int64("k" + std::to_string(i)), n * 1000 + i) << j;
    }
    EXPECT_EQ(c.Get("k" + std::to_string(n)), nullptr) << j;
  }
  EXPECT_EQ(*Encode(r->root), data);
}

TEST(ReadTest, StreamMatchesMemory) {
  Bytes body = AllTypes();
  body.tag(kLongArray, "big").u32(20000);
  for (int i = 0; i < 20000; i++) body.u64(i);
  std::string data = Bytes::Root(body);
  auto want = Encode(Read(data)->root);
  for (size_t step : {1, 7, 100000}) {
    testkit::TrickleReader in(data, step);
    auto r = Read(in);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*Encode(r->root), *want) << step;
  }
  testkit::TrickleReader cut(data.substr(0, data.size() - 3), 5);
  EXPECT_TRUE(Read(cut).error().Is(ErrTruncated));
}

TEST(ReadTest, ArrayOfTheLargestCount) {
  std::string data = Bytes().tag(kCompound, "").tag(kByteArray, "a").u32(kMaxCount).s;
  data.resize(data.size() + kMaxCount, '\x07');
  data += Bytes().tag(kByte, "after").u8(1).u8(0).s;
  {
    auto r = Read(data);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->root.Get("a")->As<std::vector<int8_t>>()->size(), kMaxCount);
    EXPECT_EQ(r->root.Int64("after"), 1);
  }
  testkit::TrickleReader in(std::move(data), 1 << 20);
  auto r = Read(in);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->root.Get("a")->As<std::vector<int8_t>>()->back(), 7);
}

TEST(ReadTest, StreamBufferGrowsOnlyWithArrivingBytes) {
  // 8 MiB of longs announced, 100 bytes sent: the buffer stays at its
  // first size instead of taking the announced length up front.
  std::string data =
      Bytes().tag(kCompound, "").tag(kLongArray, "a").u32(1 << 20).s + std::string(100, 'x');
  testkit::TrickleReader in(data, 4096);
  EXPECT_TRUE(Read(in).error().Is(ErrTruncated));
  EXPECT_LE(in.largest_ask(), size_t{64} << 10);

  // The same array sent whole grows the buffer about twice what arrived.
  Bytes whole;
  whole.tag(kLongArray, "a").u32(1 << 20);
  whole.s.resize(whole.s.size() + (8 << 20));
  testkit::TrickleReader all(Bytes::Root(whole), 1 << 16);
  ASSERT_TRUE(Read(all));
  EXPECT_LE(all.largest_ask(), size_t{16} << 20);
}

// An endless stream: a root compound of 1 MiB long arrays.
class EndlessArrays : public base::Reader {
 public:
  base::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = 0;
    while (k < n) {
      if (pos_ == chunk_.size()) {
        chunk_ = Bytes().tag(kLongArray, "a" + std::to_string(count_++)).u32(1 << 17).s;
        chunk_.resize(chunk_.size() + (8 << 17));
        if (count_ == 1) chunk_ = Bytes().tag(kCompound, "").s + chunk_;
        pos_ = 0;
      }
      size_t m = std::min(n - k, chunk_.size() - pos_);
      std::memcpy(buf + k, chunk_.data() + pos_, m);
      pos_ += m;
      k += m;
    }
    total += k;
    return k;
  }
  size_t total = 0;

 private:
  std::string chunk_;
  size_t pos_ = 0;
  int count_ = 0;
};

TEST(ReadTest, StopsAtByteLimit) {
  EndlessArrays in;
  auto r = Read(in);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTooLarge));
  EXPECT_EQ(r.error().text(), "nbt: more than 65 MiB of data");
  EXPECT_LE(in.total, kMaxBytes + (2 << 20));
}

TEST(CompoundTest, Accessors) {
  Compound absent;
  EXPECT_FALSE(absent);
  EXPECT_FALSE(absent.GetCompound("Data"));
  EXPECT_FALSE(absent.GetCompound("Data").GetList("x"));
  EXPECT_EQ(absent.GetCompound("Data").String("LevelName"), "");
  EXPECT_EQ(absent.Int64("x"), 0);
  EXPECT_EQ(absent.Get("x"), nullptr);
  EXPECT_TRUE(absent.Keys().empty());
  absent.Set("x", Int(1));  // does nothing
  absent.Delete("x");
  EXPECT_EQ(absent.size(), 0u);

  Compound c = NewCompound();
  c.Set("b", Byte(-1));
  c.Set("s", Short(-2));
  c.Set("i", Int(-3));
  c.Set("l", Long(-4));
  c.Set("d", Double(5));
  c.Set("f", Float(6));
  c.Set("t", Str("text"));
  c.Set("c", Of(NewCompound()));
  EXPECT_EQ(c.Int64("b"), -1);
  EXPECT_EQ(c.Int64("s"), -2);
  EXPECT_EQ(c.Int64("i"), -3);
  EXPECT_EQ(c.Int64("l"), -4);
  EXPECT_EQ(c.Int64("d"), 0);
  EXPECT_EQ(c.Int64("f"), 0);
  EXPECT_EQ(c.Int64("t"), 0);
  EXPECT_EQ(c.String("i"), "");
  EXPECT_EQ(c.String("t"), "text");
  EXPECT_FALSE(c.GetCompound("t"));
  EXPECT_FALSE(c.GetList("c"));
  EXPECT_TRUE(c.GetCompound("c"));
}

TEST(CompoundTest, SetAndDeleteKeepOrder) {
  for (int n : {3, 30}) {  // linear and indexed compounds
    Bytes b;
    for (int i = 0; i < n; i++) b.tag(kInt, "k" + std::to_string(i)).u32(i);
    Compound c = Read(Bytes::Root(b))->root;
    c.Set("new", Int(-1));
    c.Set("k1", Int(100));
    c.Delete("k0");
    c.Delete("missing");
    std::vector<std::string> keys = c.Keys();
    ASSERT_EQ(keys.size(), static_cast<size_t>(n));
    EXPECT_EQ(keys.front(), "k1");
    EXPECT_EQ(keys.back(), "new");
    EXPECT_EQ(c.Int64("k1"), 100);
    EXPECT_EQ(c.Get("k0"), nullptr);
    EXPECT_EQ(c.Int64("k2"), 2);
    EXPECT_EQ(c.Int64("new"), -1);
  }
}

TEST(CompoundTest, NestedCompoundIsSharedWithTree) {
  Compound root =
      Read(Bytes::Root(Bytes().tag(kCompound, "Data").tag(kInt, "GameType").u32(0).u8(0)))->root;
  Compound data = root.GetCompound("Data");
  data.Set("GameType", Int(1));
  data.Set("allowCommands", Byte(1));
  Compound again = Read(*Encode(root))->root.GetCompound("Data");
  EXPECT_EQ(again.Int64("GameType"), 1);
  EXPECT_EQ(again.Keys(), (std::vector<std::string>{"GameType", "allowCommands"}));
}

TEST(EncodeTest, RoundTripIsByteForByte) {
  Bytes empties;  // empty arrays, strings and lists of each kind
  empties.tag(kByteArray, "b").u32(0).tag(kIntArray, "i").u32(0).tag(kLongArray, "l").u32(0);
  empties.tag(kString, "s").str("").tag(kList, "li").u8(kLong).u32(0).tag(kCompound, "c").u8(0);
  for (const std::string& data : {Bytes::Root(AllTypes()), Bytes::Root(empties)}) {
    auto r = Read(data);
    ASSERT_TRUE(r) << r.error().text();
    auto out = Encode(r->root);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, data);
  }
}

TEST(EncodeTest, Failures) {
  auto with = [](Tag t) {
    Compound c = NewCompound();
    c.Set("x", std::move(t));
    return c;
  };
  List mixed = NewList(kInt);
  mixed.Add(Int(1));
  mixed.Add(Str("no"));
  Compound deep = NewCompound();
  for (int i = 0; i < 600; i++) {
    Compound outer = NewCompound();
    outer.Set("c", Of(deep));
    deep = outer;
  }
  Compound cycle = NewCompound();
  cycle.Set("self", Of(cycle));
  struct Case {
    const char* what;
    Compound root;
    std::string want;
  } cases[] = {
      {"empty tag", with(Tag{}), "nbt: can't write an empty tag"},
      {"absent compound", with(Of(Compound())), "nbt: can't write an absent compound"},
      {"absent list", with(Of(List())), "nbt: can't write an absent list"},
      {"mixed list", with(Of(mixed)), "nbt: a list of type 3 holds a tag of type 8"},
      {"long string", with(Str(std::string(65536, 'a'))),
       "nbt: a string of 65536 bytes is longer than 65535"},
      {"too deep", deep, "nbt: nested too deep"},
      {"cycle", cycle, "nbt: nested too deep"},
      {"absent root", Compound(), "nbt: can't write an absent compound"},
  };
  for (const Case& c : cases) {
    auto out = Encode(c.root);
    EXPECT_EQ(out ? "" : out.error().text(), c.want) << c.what;
  }
  cycle.Delete("self");  // lets the cycle be freed
  EXPECT_TRUE(Encode(with(Str(std::string(65535, 'a')))));
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  auto entries = base::ReadDir(dir);
  EXPECT_TRUE(entries) << dir;
  if (entries) {
    for (const auto& e : *entries) names.push_back(e.name);
  }
  return names;
}

TEST(FileTest, ReadAndWriteKeepForm) {
  testkit::TempDir dir;
  std::string data = Bytes::Root(AllTypes());
  dir.Put("plain.dat", data);
  dir.Put("packed.dat", *codec::Gzip(data));

  for (const char* name : {"plain.dat", "packed.dat"}) {
    std::string path = dir.Join(name);
    auto f = ReadFile(path);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(f->gzip, std::string(name) == "packed.dat");
    ASSERT_TRUE(WriteFile(path, f->root, f->gzip).ok());

    std::string raw = *base::ReadFile(path);
    EXPECT_EQ(codec::IsGzip(raw), f->gzip) << name;
    EXPECT_EQ(f->gzip ? *codec::Gunzip(raw, 1 << 20) : raw, data) << name;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"packed.dat", "plain.dat"}));
}

TEST(FileTest, ShortAndBadFiles) {
  testkit::TempDir dir;
  dir.Put("empty", "");
  dir.Put("one", "\x1f");
  dir.Put("badgzip", "\x1f\x8b\x00\x00");
  EXPECT_TRUE(ReadFile(dir.Join("empty")).error().Is(ErrTruncated));
  // One byte is read as plain NBT: a root of type 31.
  EXPECT_EQ(ReadFile(dir.Join("one")).error().text(), "nbt: root is type 31, not a compound");
  EXPECT_FALSE(ReadFile(dir.Join("badgzip")));
  EXPECT_TRUE(ReadFile(dir.Join("missing")).error().IsNotExist());
}

TEST(FileTest, GzipBombStops) {
  testkit::TempDir dir;
  Bytes b;
  b.tag(kCompound, "");
  for (int i = 0; i < 70; i++) {
    b.tag(kLongArray, "a" + std::to_string(i)).u32(1 << 17);
    b.s.resize(b.s.size() + (8 << 17));
  }
  auto packed = codec::Gzip(b.s, 1);
  ASSERT_TRUE(packed);
  ASSERT_LT(packed->size(), 1u << 20);
  dir.Put("bomb.dat", *packed);
  auto f = ReadFile(dir.Join("bomb.dat"));
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().Is(ErrTooLarge));
}

TEST(FileTest, FailedWriteLeavesTargetAlone) {
  testkit::TempDir dir;
  dir.Put("level.dat", "old");
  Compound bad = NewCompound();
  bad.Set("x", Tag{});
  EXPECT_EQ(WriteFile(dir.Join("level.dat"), bad, true).text(), "nbt: can't write an empty tag");
  EXPECT_EQ(*base::ReadFile(dir.Join("level.dat")), "old");
  EXPECT_FALSE(WriteFile(dir.Join("nofolder/level.dat"), NewCompound(), false).ok());
  // The rename fails onto a folder; its temporary file goes too.
  ASSERT_TRUE(base::MakeDirs(dir.Join("adir/inner")).ok());
  EXPECT_FALSE(WriteFile(dir.Join("adir"), NewCompound(), false).ok());
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"adir", "level.dat"}));
}

}  // namespace
}  // namespace nbt

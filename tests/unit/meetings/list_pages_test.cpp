// The notes' and meetings' lists read page by page from a cursor: the pages together are
// the whole list in its order, whatever changes between two pages.
#include <fmt/format.h>

#include <functional>

#include "meetings/rows.h"
#include "meetings_fixture.h"

namespace quillora::meetings {
namespace {

// What one page held, the same for both stores.
struct Seen {
  std::vector<int64_t> ids;
  std::vector<OrderedJson> entries;
  std::optional<ListCursor> last;
  bool more = false;
  uint64_t unreadable = 0;
};

template <typename Entry>
Result<Seen> seen(Result<ListPage<Entry>> page) {
  if (!page) return tl::unexpected(page.error());
  Seen out{{}, {}, std::nullopt, page->more, page->unreadable};
  for (const Entry& e : page->entries) {
    out.ids.push_back(e.id);
    out.entries.push_back(to_json(e));
    out.last = ListCursor{e.is_archived, e.is_pinned, e.updated_at, e.id};
  }
  return out;
}

template <typename Entry>
Result<std::vector<OrderedJson>> whole(Result<std::vector<Entry>> list) {
  if (!list) return tl::unexpected(list.error());
  std::vector<OrderedJson> out;
  for (const Entry& e : *list) out.push_back(to_json(e));
  return out;
}

// One of the two stores, seen through what the tests do with it.
struct Store {
  std::string name;
  std::function<int64_t(const std::string&)> create;
  std::function<Status(int64_t)> remove;
  std::function<Status(int64_t, std::string_view)> rename;
  std::function<Status(int64_t, bool)> pin;
  std::function<Status(int64_t, bool)> archive;
  std::function<Result<Seen>(const ListPageQuery&)> page;
  std::function<Result<std::vector<OrderedJson>>()> list;
  std::function<Result<std::vector<OrderedJson>>(std::string_view)> search;
};

std::vector<int64_t> ids_of(const std::vector<OrderedJson>& entries) {
  std::vector<int64_t> out;
  for (const auto& e : entries) out.push_back(e["id"].get<int64_t>());
  return out;
}

// Every page from the first, each after the last entry of the one before.
struct Walk {
  std::vector<int64_t> ids;
  std::vector<OrderedJson> entries;
  std::vector<size_t> sizes;
  uint64_t unreadable = 0;
};

Walk walk(const Store& store, uint64_t limit, std::string search = "") {
  Walk out;
  ListPageQuery query{limit, std::nullopt, std::move(search)};
  for (int pages = 0; pages < 1000; ++pages) {
    auto page = store.page(query);
    if (!page) {
      ADD_FAILURE() << page.error().message;
      return out;
    }
    out.ids.insert(out.ids.end(), page->ids.begin(), page->ids.end());
    out.entries.insert(out.entries.end(), page->entries.begin(), page->entries.end());
    out.sizes.push_back(page->ids.size());
    out.unreadable += page->unreadable;
    if (!page->more) return out;
    if (!page->last) {
      ADD_FAILURE() << "a page says more follow and holds nothing";
      return out;
    }
    query.after = page->last;
  }
  ADD_FAILURE() << "the pages never end";
  return out;
}

class ListPagesTest : public MeetingsFixture {
 protected:
  void SetUp() override {
    notes_ = notes();
    meetings_ = meetings();
    auto n = notes_;
    auto m = meetings_;
    stores_ = {
        Store{"notes", [n](const std::string& title) { return n->create_note(title, "body of " + title)->id; },
              [n](int64_t id) { return n->delete_note(id); },
              [n](int64_t id, std::string_view title) { return n->update_title(id, title); },
              [n](int64_t id, bool on) { return n->set_pinned(id, on); },
              [n](int64_t id, bool on) { return n->set_archived(id, on); },
              [n](const ListPageQuery& q) { return seen(n->list_notes_page(q)); },
              [n] { return whole(n->list_notes()); }, [n](std::string_view q) { return whole(n->search_notes(q)); }},
        Store{"meetings",
              [m](const std::string& title) {
                const int64_t id = m->create_meeting(title, "Zoom")->id;
                EXPECT_TRUE(m->add_segment(id, "said in " + title, 1, "Speaker 1"));
                return id;
              },
              [m](int64_t id) { return m->delete_meeting(id); },
              [m](int64_t id, std::string_view title) { return m->update_title(id, title); },
              [m](int64_t id, bool on) { return m->set_pinned(id, on); },
              [m](int64_t id, bool on) { return m->set_archived(id, on); },
              [m](const ListPageQuery& q) { return seen(m->list_meetings_page(q)); },
              [m] { return whole(m->list_meetings()); },
              [m](std::string_view q) { return whole(m->search_meetings(q)); }},
    };
  }

  // Titled "<title>", `tick` ms after the one before (0: the same time).
  std::vector<int64_t> add(const Store& store, std::initializer_list<const char*> titles, int tick = 10) {
    std::vector<int64_t> ids;
    for (const char* title : titles) {
      ids.push_back(store.create(title));
      clock_.advance(std::chrono::milliseconds(tick));
    }
    return ids;
  }

  std::shared_ptr<NoteManager> notes_;
  std::shared_ptr<MeetingManager> meetings_;
  std::vector<Store> stores_;
};

// Four groups (not archived and pinned, not archived, archived and pinned, archived), ties
// on the time inside them: every page size walks the list exactly, each page full but the
// last, and a last page that is exactly full says no more follow.
TEST_F(ListPagesTest, PagesTogetherAreTheListInItsOrder) {
  for (const Store& store : stores_) {
    SCOPED_TRACE(store.name);
    const auto a = add(store, {"a1", "a2", "a3"}, 0);  // one time for three
    const auto b = add(store, {"b1", "b2", "b3", "b4"});
    const auto c = add(store, {"c1", "c2", "c3", "c4", "c5"}, 0);
    ASSERT_TRUE(store.pin(a[0], true));
    ASSERT_TRUE(store.pin(b[2], true));
    ASSERT_TRUE(store.pin(c[1], true));
    ASSERT_TRUE(store.pin(c[2], true));
    ASSERT_TRUE(store.archive(a[1], true));
    ASSERT_TRUE(store.archive(c[1], true));
    ASSERT_TRUE(store.archive(b[0], true));
    // A flag is set when not 0, whatever its number.
    raw().exec(fmt::format("UPDATE meetings SET is_pinned = 7 WHERE id = {}", b[3]));

    const std::vector<int64_t> expected = {c[2], b[3], b[2], a[0],                       // pinned
                                           c[4], c[3], c[0], b[1], a[2],                 // the rest
                                           c[1],                                         // archived, pinned
                                           b[0], a[1]};                                  // archived
    auto listed = store.list();
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(ids_of(*listed), expected);
    for (uint64_t limit : {1, 2, 3, 5, 12, 100}) {
      SCOPED_TRACE(testing::Message() << "pages of " << limit);
      const Walk pages = walk(store, limit);
      EXPECT_EQ(pages.ids, expected);
      EXPECT_EQ(pages.entries, *listed);
      ASSERT_FALSE(pages.sizes.empty());
      for (size_t i = 0; i + 1 < pages.sizes.size(); ++i) EXPECT_EQ(pages.sizes[i], limit);
      EXPECT_EQ(pages.sizes.size(), (expected.size() + limit - 1) / limit);
      EXPECT_EQ(pages.unreadable, 0u);
    }
  }
}

// Between two pages an entry of the loaded page (the cursor's own) and one of the next are
// deleted, one is added and a loaded one renamed: the next pages start right after the
// cursor, repeat nothing and lose only what was deleted.
TEST_F(ListPagesTest, ChangesBetweenPagesMoveNoPageBoundary) {
  for (const Store& store : stores_) {
    SCOPED_TRACE(store.name);
    const auto e = add(store, {"e1", "e2", "e3", "e4", "e5", "e6"});
    auto first = store.page({2, std::nullopt, ""});
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(first->ids, (std::vector<int64_t>{e[5], e[4]}));
    ASSERT_TRUE(first->more);

    ASSERT_TRUE(store.remove(e[4]));
    ASSERT_TRUE(store.remove(e[2]));
    ASSERT_TRUE(store.rename(e[5], "renamed"));
    const int64_t added = store.create("added");

    auto second = store.page({2, first->last, ""});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->ids, (std::vector<int64_t>{e[3], e[1]}));
    EXPECT_TRUE(second->more);
    auto third = store.page({2, second->last, ""});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->ids, (std::vector<int64_t>{e[0]}));
    EXPECT_FALSE(third->more);
    // The list read afresh has the added and the renamed entry first.
    EXPECT_EQ(walk(store, 2).ids, (std::vector<int64_t>{added, e[5], e[3], e[1], e[0]}));
  }
}

TEST_F(ListPagesTest, AnEmptyListAndAnEmptyPage) {
  for (const Store& store : stores_) {
    SCOPED_TRACE(store.name);
    const struct {
      const char* name;
      ListPageQuery query;
    } empty_reads[] = {{"first page", {30, std::nullopt, ""}},
                       {"after an entry that is gone", {30, ListCursor{false, true, 99, 7}, ""}},
                       {"a search", {30, std::nullopt, "x"}},
                       {"no entries asked", {0, std::nullopt, ""}}};
    for (const auto& read : empty_reads) {
      SCOPED_TRACE(read.name);
      auto page = store.page(read.query);
      ASSERT_TRUE(page) << page.error().message;
      EXPECT_TRUE(page->ids.empty());
      EXPECT_FALSE(page->more);
      EXPECT_EQ(page->unreadable, 0u);
    }
  }
  // With entries stored, a page of none still says whether any follow.
  for (const Store& store : stores_) {
    SCOPED_TRACE(store.name);
    const int64_t id = store.create("only");
    auto page = store.page({0, std::nullopt, ""});
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->ids.empty());
    EXPECT_TRUE(page->more);
    auto past = store.page({0, ListCursor{false, false, clock_.now_ms(), id}, ""});
    ASSERT_TRUE(past);
    EXPECT_FALSE(past->more);
  }
}

// The pages of a search are the search's answer, in its order (SQL LIKE: "_" a wildcard).
TEST_F(ListPagesTest, SearchPagesAreTheSearchAnswer) {
  for (const Store& store : stores_) {
    SCOPED_TRACE(store.name);
    const auto ids = add(store, {"plan one", "other", "PLAN two", "other", "plan three", "planet", "p_an four"});
    ASSERT_TRUE(store.archive(ids[0], true));
    ASSERT_TRUE(store.pin(ids[5], true));
    for (const char* search : {"plan", "p_an", "nothing"}) {
      SCOPED_TRACE(search);
      auto found = store.search(search);
      ASSERT_TRUE(found);
      for (uint64_t limit : {1, 2, 30}) EXPECT_EQ(walk(store, limit, search).entries, *found) << "pages of " << limit;
    }
  }
}

// A row that cannot be read is counted once, on the page whose span passes it, however the
// list is cut; a time of another storage class sorts first in its group.
TEST_F(ListPagesTest, AnUnreadableRowIsCountedOnceAcrossPages) {
  const struct {
    const char* column;
    const char* value;
  } damage[] = {{"title", "X'61'"}, {"updated_at", "X'00'"}, {"updated_at", "'soon'"}};
  for (const auto& d : damage) {
    for (const Store& store : stores_) {
      SCOPED_TRACE(testing::Message() << store.name << ": " << d.column << " = " << d.value);
      {
        auto db = raw();
        db.exec("DELETE FROM meeting_segments");
        db.exec("DELETE FROM meetings");
      }
      const auto ids = add(store, {"one", "two", "bad", "four", "five"});
      raw().exec(fmt::format("UPDATE meetings SET {} = {} WHERE id = {}", d.column, d.value, ids[2]));
      for (uint64_t limit : {1, 2, 3, 30}) {
        const Walk pages = walk(store, limit);
        EXPECT_EQ(pages.ids, (std::vector<int64_t>{ids[4], ids[3], ids[1], ids[0]})) << "pages of " << limit;
        EXPECT_EQ(pages.unreadable, 1u) << "pages of " << limit;
      }
    }
  }
}

// A meeting on a page carries its segments as the list has them: in time order, together
// cut to the list's share.
TEST_F(ListPagesTest, MeetingPagesCarryTheirSegmentsCutAsTheList) {
  auto m = meetings_;
  const int64_t short_one = m->create_meeting("short", "")->id;
  const int64_t long_one = m->create_meeting("long", "")->id;
  ASSERT_TRUE(m->add_segment(short_one, "second", 20, "B"));
  ASSERT_TRUE(m->add_segment(short_one, "first", 10, "A"));
  const std::string piece(kListedTextChars / 3, 'w');
  for (int s = 0; s < 5; ++s) ASSERT_TRUE(m->add_segment(long_one, piece, s, ""));
  auto listed = whole(m->list_meetings());
  ASSERT_TRUE(listed);
  const Walk pages = walk(stores_[1], 1);
  ASSERT_EQ(pages.entries, *listed);
  const OrderedJson& long_entry = pages.entries[0];
  ASSERT_EQ(long_entry["id"], long_one);
  EXPECT_EQ(long_entry["segments"].size(), 4u);  // three whole, the fourth cut to one character
  EXPECT_EQ(long_entry["segments"][3]["content"].get<std::string>().size(), 1u);
  EXPECT_EQ(pages.entries[1]["segments"][0]["content"], "first");
}

}  // namespace
}  // namespace quillora::meetings

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "client/core/btree.h"
#include "client/core/istd_list.h"

namespace {

class Node : public btree {
public:
    explicit Node(int key) : key(key) {}
    int compare(const void* k) const override { return *static_cast<const int*>(k) - key; }
    int compare(const btree* other) const override { return static_cast<const Node*>(other)->key - key; }
    int key;
};

int key_of(btree* n) {
    return n ? static_cast<Node*>(n)->key : -1;
}

// Checks order and subtree counts; returns the node count.
int check_subtree(btree* n, int lo, int hi) {
    if (!n) return 0;
    int k = key_of(n);
    EXPECT_GT(k, lo);
    EXPECT_LT(k, hi);
    int c = 1 + check_subtree(n->left, lo, k) + check_subtree(n->right, k, hi);
    EXPECT_EQ(n->count, c) << "count of node " << k;
    return c;
}

int height(btree* n) {
    return n ? 1 + std::max(height(n->left), height(n->right)) : 0;
}

TEST(Btree, AscendingInsertKeepsCountsAndOrder) {
    std::vector<std::unique_ptr<Node>> nodes;
    btree* root = nullptr;
    for (int k = 1; k <= 1000; k++) {
        nodes.push_back(std::make_unique<Node>(k));
        root = btree_put(root, nodes.back().get());
    }
    EXPECT_EQ(check_subtree(root, 0, 1001), 1000);
    EXPECT_LE(height(root), 25); // stays balanced under sorted input

    // forward walk with find_gt from the first, backward walk with find_lt from the last
    int expected = 1;
    for (btree* n = btree_first(root); n; n = btree_find_gt(root, &static_cast<Node*>(n)->key))
        EXPECT_EQ(key_of(n), expected++);
    EXPECT_EQ(expected, 1001);
    expected = 1000;
    for (btree* n = btree_find_lt(root, nullptr); n; n = btree_find_lt(root, &static_cast<Node*>(n)->key))
        EXPECT_EQ(key_of(n), expected--);
    EXPECT_EQ(expected, 0);
}

TEST(Btree, RangeSearches) {
    std::vector<std::unique_ptr<Node>> nodes;
    btree* root = nullptr;
    for (int k : {10, 20, 30, 40}) {
        nodes.push_back(std::make_unique<Node>(k));
        root = btree_put(root, nodes.back().get());
    }
    struct Case {
        int key;
        int find, ge, gt, lt;
    };
    const Case cases[] = {
        {5, -1, 10, 10, -1},  {10, 10, 10, 20, -1}, {15, -1, 20, 20, 10},
        {30, 30, 30, 40, 20}, {40, 40, 40, -1, 30}, {45, -1, -1, -1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(key_of(btree_find(root, &c.key)), c.find);
        EXPECT_EQ(key_of(btree_find_ge(root, &c.key)), c.ge);
        EXPECT_EQ(key_of(btree_find_gt(root, &c.key)), c.gt);
        EXPECT_EQ(key_of(btree_find_lt(root, &c.key)), c.lt);
    }
    EXPECT_EQ(key_of(btree_find_ge(root, nullptr)), 10);
    EXPECT_EQ(key_of(btree_find_gt(root, nullptr)), 10);
    EXPECT_EQ(key_of(btree_find_lt(root, nullptr)), 40);
    EXPECT_EQ(btree_first(nullptr), nullptr);
    int k = 1;
    EXPECT_EQ(btree_find_gt(nullptr, &k), nullptr);
}

TEST(Btree, RemovingRootOfThreeLeavesValidTree) {
    Node a(1), b(2), c(3);
    btree* root = btree_put(nullptr, &b);
    root = btree_put(root, &a);
    root = btree_put(root, &c);
    ASSERT_EQ(root, &b);
    root = btree_get(root, &b);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->count, 2);
    EXPECT_EQ(check_subtree(root, 0, 4), 2);
    btree* child = root->left ? root->left : root->right;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->count, 1);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.left, nullptr);
    EXPECT_EQ(b.right, nullptr);
    root = btree_put(root, &b);
    EXPECT_EQ(check_subtree(root, 0, 4), 3);
    EXPECT_EQ(key_of(btree_find(root, &b.key)), 2);
}

TEST(Btree, RandomInsertAndRemoveStayConsistent) {
    std::mt19937 rng(7);
    std::vector<std::unique_ptr<Node>> nodes;
    for (int k = 0; k < 2000; k++) nodes.push_back(std::make_unique<Node>(k));
    std::shuffle(nodes.begin(), nodes.end(), rng);
    btree* root = nullptr;
    for (auto& n : nodes) root = btree_put(root, n.get());
    EXPECT_EQ(check_subtree(root, -1, 2000), 2000);
    std::shuffle(nodes.begin(), nodes.end(), rng);
    for (size_t i = 0; i < nodes.size(); i++) {
        root = btree_get(root, nodes[i].get());
        EXPECT_EQ(btree_find(root, &nodes[i]->key), nullptr);
        if (i % 250 == 0) {
            EXPECT_EQ(check_subtree(root, -1, 2000), static_cast<int>(nodes.size() - i - 1));
        }
    }
    EXPECT_EQ(root, nullptr);
}

TEST(BtreeDeathTest, DuplicateInsertAndMissingRemoveAssert) {
    Node a(1), b(1), c(2);
    btree* root = btree_put(nullptr, &a);
    EXPECT_DEATH(btree_put(root, &b), "ASSERT: btree-put");
    EXPECT_DEATH(btree_get(root, &c), "ASSERT: btree-get");
    EXPECT_DEATH(btree_get(root, &b), "ASSERT: btree-get"); // equal key, other node
}

class Item : public istd::listElement<Item> {
public:
    explicit Item(int id) : id(id) {}
    int id;
};

std::vector<int> ids(const istd::list<Item>& l) {
    std::vector<int> out;
    for (Item* i = l.front(); i; i = i->goNext()) out.push_back(i->id);
    std::vector<int> back;
    for (Item* i = l.back(); i; i = i->goPrev()) back.insert(back.begin(), i->id);
    EXPECT_EQ(out, back) << "links disagree";
    return out;
}

TEST(IstdList, PushMovesAndRemoves) {
    istd::list<Item> l;
    Item a(1), b(2), c(3);
    l.push_back(&a);
    l.push_back(&b);
    l.push_back(&c);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2, 3}));
    l.push_back(&c); // already the tail
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2, 3}));
    l.push_front(&c); // tail to head
    EXPECT_EQ(ids(l), (std::vector<int>{3, 1, 2}));
    l.push_back(&a); // middle to tail
    EXPECT_EQ(ids(l), (std::vector<int>{3, 2, 1}));
    l.remove(&b);
    EXPECT_EQ(ids(l), (std::vector<int>{3, 1}));
    EXPECT_EQ(b.getList(), nullptr);
    EXPECT_EQ(b.goNext(), nullptr);
    EXPECT_EQ(b.goPrev(), nullptr);
    l.remove(&b); // not in a list: nothing happens
    EXPECT_EQ(ids(l), (std::vector<int>{3, 1}));

    istd::list<Item> other;
    other.push_front(&a); // moves between lists
    EXPECT_EQ(ids(l), (std::vector<int>{3}));
    EXPECT_EQ(ids(other), (std::vector<int>{1}));
    EXPECT_EQ(a.getList(), &other);
}

TEST(IstdList, InsertBefore) {
    istd::list<Item> l, other;
    Item a(1), b(2), c(3), d(4);
    l.push_back(&b);
    l.insert_before(&a, &b); // before the head
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2}));
    l.push_back(&d);
    other.push_back(&c);
    l.insert_before(&c, &d); // from another list, into the middle
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(other.empty());
    l.insert_before(&d, &a); // within the list: tail to head
    EXPECT_EQ(ids(l), (std::vector<int>{4, 1, 2, 3}));
    l.insert_before(&b, &b); // before itself: stays
    EXPECT_EQ(ids(l), (std::vector<int>{4, 1, 2, 3}));
}

TEST(IstdList, DestroyingListOrElementUnlinks) {
    Item a(1), c(3);
    {
        istd::list<Item> l;
        l.push_back(&a);
        {
            Item b(2);
            l.push_back(&b);
            l.push_back(&c);
        } // b unlinks itself
        EXPECT_EQ(ids(l), (std::vector<int>{1, 3}));
    }
    for (Item* i : {&a, &c}) {
        EXPECT_EQ(i->getList(), nullptr);
        EXPECT_EQ(i->goNext(), nullptr);
        EXPECT_EQ(i->goPrev(), nullptr);
    }
    istd::list<Item> l2;
    l2.push_back(&a); // usable again
    EXPECT_EQ(ids(l2), (std::vector<int>{1}));
}

} // namespace

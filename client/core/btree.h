#pragma once

#include <cstdint>

// Intrusive balanced search tree. Stored classes derive from btree and define the order through
// the virtual comparisons; the tree never allocates. A tree is a root pointer held by its owner
// (null when empty); every operation that changes it returns the new root. Keys are unique.
class btree {
public:
    int32_t count = 1; // nodes in the subtree rooted here, this one included
    btree* left = nullptr;
    btree* right = nullptr;

    btree() = default;
    btree(const btree&) = delete;
    btree& operator=(const btree&) = delete;

    // Negative when the key sorts before this node, 0 when equal, positive when after. By default
    // a key is another node.
    virtual int compare(const void* key) const { return compare(static_cast<const btree*>(key)); }
    virtual int compare(const btree* node) const = 0;
    // Called on the new root of a subtree after a rotation.
    virtual void left_rotated() {}
    virtual void right_rotated() {}
    virtual ~btree() = default;
};

// Inserts a node, or a whole subtree whose keys all lie in one gap of the tree. An equal key is a
// programming error.
btree* btree_put(btree* root, btree* node);
// Removes a node that is in the tree; afterwards it has no children and count 1.
btree* btree_get(btree* root, btree* node);
// The node whose key compares equal, or null.
btree* btree_find(btree* root, const void* key);
// Smallest node with a key >= key (> key); a null key yields the first node.
btree* btree_find_ge(btree* root, const void* key);
btree* btree_find_gt(btree* root, const void* key);
// Greatest node with a key < key; a null key yields the last node.
btree* btree_find_lt(btree* root, const void* key);
btree* btree_first(btree* root);

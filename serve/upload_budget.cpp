/*
 * Counts upload bytes against a fixed limit: a Hold takes more through Take as its upload grows
 * and gives it all back through Give when destroyed.
 */
#include "upload_budget.h"

namespace nastro::serve {

UploadBudget::Hold::~Hold() {
  m_budget.Give(m_bytes);
}

bool UploadBudget::Hold::GrowTo(std::size_t bytes) {
  // A smaller size never gives bytes back; only the destructor does.
  if (bytes <= m_bytes) return true;
  if (!m_budget.Take(bytes - m_bytes)) return false;
  m_bytes = bytes;
  return true;
}

std::size_t UploadBudget::in_use() const {
  std::lock_guard lock(m_mutex);
  return m_in_use;
}

bool UploadBudget::Take(std::size_t bytes) {
  std::lock_guard lock(m_mutex);
  // Comparing against limit − in_use cannot overflow, and in_use never exceeds the limit.
  if (bytes > m_limit - m_in_use) return false;
  m_in_use += bytes;
  return true;
}

void UploadBudget::Give(std::size_t bytes) {
  std::lock_guard lock(m_mutex);
  m_in_use -= bytes;
}

}  // namespace nastro::serve

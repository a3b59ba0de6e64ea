// SPDX-License-Identifier: GPL-2.0
/*
 * nvrsim: the recorder's own /proc entries for the system-test VM.
 *
 *   /proc/board_type  read-only, the module parameter board_type and a line end
 *   /proc/uboot_rev   read-only, the module parameter uboot_rev and a line end
 *   /proc/nvram       readable; written once by the test init at boot, then
 *                     locked (nvram_locked=1) so a stray write fails loudly
 *   /proc/rmc/test    write-only; every byte written is kept in a small log
 *                     that the parameter rmc_log shows (writing it clears it)
 *
 *   mtd_names         names given to mtd0, mtd1, ... at load time (an empty entry keeps
 *                     the name): nandsim can only call its partitions by number
 *
 * All parameters live under /sys/module/nvrsim/parameters/ and can be
 * changed at run time, so one boot can play several boards.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>
#include <linux/mutex.h>
#include <linux/vmalloc.h>
#include <linux/mtd/mtd.h>

#define NVRAM_MAX (64 * 1024)
#define RMC_MAX 4096

static char *board_type = "QRM-N1000-K0";
module_param(board_type, charp, 0644);
MODULE_PARM_DESC(board_type, "first line of /proc/board_type");

static char *uboot_rev = "U-Boot 2010.06-R1.0.5";
module_param(uboot_rev, charp, 0644);
MODULE_PARM_DESC(uboot_rev, "first line of /proc/uboot_rev");

static bool nvram_locked;
module_param(nvram_locked, bool, 0644);
MODULE_PARM_DESC(nvram_locked, "1 once /proc/nvram was written and closed");

#define MAX_NAMES 16
static char *mtd_names[MAX_NAMES];
static int mtd_names_n;
module_param_array(mtd_names, charp, &mtd_names_n, 0444);
MODULE_PARM_DESC(mtd_names, "names for mtd0, mtd1, ... (comma-separated)");
static const char *old_names[MAX_NAMES];

static DEFINE_MUTEX(sim_lock);
static char *nvram_buf;
static size_t nvram_len;
static bool nvram_dirty;
static char rmc_buf[RMC_MAX];
static size_t rmc_len;
static unsigned int rmc_writes;

/* ---- /proc/board_type and /proc/uboot_rev ---- */

static int param_show(struct seq_file *m, void *v)
{
	char **param = m->private;

	kernel_param_lock(THIS_MODULE);
	seq_printf(m, "%s\n", *param ? *param : "");
	kernel_param_unlock(THIS_MODULE);
	return 0;
}

static int param_open(struct inode *inode, struct file *file)
{
	return single_open(file, param_show, pde_data(inode));
}

static const struct proc_ops param_ops = {
	.proc_open = param_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

/* ---- /proc/nvram ---- */

static int nvram_open(struct inode *inode, struct file *file)
{
	if (file->f_mode & FMODE_WRITE) {
		mutex_lock(&sim_lock);
		if (nvram_locked) {
			mutex_unlock(&sim_lock);
			return -EACCES;
		}
		nvram_len = 0;	/* a writer replaces the whole content */
		nvram_dirty = true;
		mutex_unlock(&sim_lock);
	}
	return 0;
}

static ssize_t nvram_read(struct file *file, char __user *ubuf, size_t count,
			  loff_t *ppos)
{
	ssize_t ret;

	mutex_lock(&sim_lock);
	ret = simple_read_from_buffer(ubuf, count, ppos, nvram_buf, nvram_len);
	mutex_unlock(&sim_lock);
	return ret;
}

static ssize_t nvram_write(struct file *file, const char __user *ubuf,
			   size_t count, loff_t *ppos)
{
	loff_t pos = *ppos;
	ssize_t ret;

	mutex_lock(&sim_lock);
	if (pos < 0 || pos >= NVRAM_MAX) {
		ret = count ? -ENOSPC : 0;
		goto out;
	}
	if (count > NVRAM_MAX - pos)
		count = NVRAM_MAX - pos;
	if (copy_from_user(nvram_buf + pos, ubuf, count)) {
		ret = -EFAULT;
		goto out;
	}
	*ppos = pos + count;
	if (*ppos > nvram_len)
		nvram_len = *ppos;
	ret = count;
out:
	mutex_unlock(&sim_lock);
	return ret;
}

static int nvram_release(struct inode *inode, struct file *file)
{
	mutex_lock(&sim_lock);
	if ((file->f_mode & FMODE_WRITE) && nvram_dirty) {
		nvram_locked = true;
		nvram_dirty = false;
	}
	mutex_unlock(&sim_lock);
	return 0;
}

static const struct proc_ops nvram_ops = {
	.proc_open = nvram_open,
	.proc_read = nvram_read,
	.proc_write = nvram_write,
	.proc_lseek = default_llseek,
	.proc_release = nvram_release,
};

/* ---- /proc/rmc/test ---- */

static ssize_t rmc_write(struct file *file, const char __user *ubuf,
			 size_t count, loff_t *ppos)
{
	size_t room, take;

	mutex_lock(&sim_lock);
	room = RMC_MAX - 1 - rmc_len;
	take = count < room ? count : room;
	if (copy_from_user(rmc_buf + rmc_len, ubuf, take)) {
		mutex_unlock(&sim_lock);
		return -EFAULT;
	}
	rmc_len += take;
	rmc_buf[rmc_len] = '\0';
	rmc_writes++;
	mutex_unlock(&sim_lock);
	pr_info("nvrsim: /proc/rmc/test got %zu byte(s)\n", count);
	return count;	/* the device takes everything it is sent */
}

static const struct proc_ops rmc_ops = {
	.proc_write = rmc_write,
	.proc_lseek = noop_llseek,
};

/*
 * rmc_log: reading shows "<writes> <bytes>:" followed by the bytes written,
 * non-printable bytes as \xNN; writing anything clears the log.
 */
static int rmc_log_get(char *page, const struct kernel_param *kp)
{
	int n;
	size_t i;

	mutex_lock(&sim_lock);
	n = scnprintf(page, PAGE_SIZE, "%u %zu:", rmc_writes, rmc_len);
	for (i = 0; i < rmc_len && n < PAGE_SIZE - 8; i++) {
		unsigned char c = rmc_buf[i];

		if (c >= 0x20 && c < 0x7f && c != '\\')
			page[n++] = c;
		else
			n += scnprintf(page + n, PAGE_SIZE - n, "\\x%02x", c);
	}
	mutex_unlock(&sim_lock);
	n += scnprintf(page + n, PAGE_SIZE - n, "\n");
	return n;
}

static int rmc_log_set(const char *val, const struct kernel_param *kp)
{
	mutex_lock(&sim_lock);
	rmc_len = 0;
	rmc_writes = 0;
	rmc_buf[0] = '\0';
	mutex_unlock(&sim_lock);
	return 0;
}

static const struct kernel_param_ops rmc_log_ops = {
	.get = rmc_log_get,
	.set = rmc_log_set,
};
module_param_cb(rmc_log, &rmc_log_ops, NULL, 0644);
MODULE_PARM_DESC(rmc_log, "what was written to /proc/rmc/test; write to clear");

/* ---- MTD names ---- */

static int rename_mtds(void)
{
	int i;

	for (i = 0; i < mtd_names_n; i++) {
		struct mtd_info *mtd;

		if (!mtd_names[i] || !*mtd_names[i])
			continue;
		mtd = get_mtd_device(NULL, i);
		if (IS_ERR(mtd)) {
			pr_err("nvrsim: no mtd%d to name %s\n", i, mtd_names[i]);
			return PTR_ERR(mtd);
		}
		old_names[i] = mtd->name;
		mtd->name = mtd_names[i];
		put_mtd_device(mtd);
	}
	return 0;
}

static void restore_mtd_names(void)
{
	int i;

	for (i = 0; i < mtd_names_n; i++) {
		struct mtd_info *mtd;

		if (!old_names[i])
			continue;
		mtd = get_mtd_device(NULL, i);
		if (IS_ERR(mtd))
			continue;
		if (mtd->name == mtd_names[i])
			mtd->name = old_names[i];
		put_mtd_device(mtd);
	}
}

/* ---- module life ---- */

static struct proc_dir_entry *rmc_dir;

static int __init nvrsim_init(void)
{
	int err = rename_mtds();

	if (err) {
		restore_mtd_names();
		return err;
	}
	nvram_buf = vzalloc(NVRAM_MAX);
	if (!nvram_buf) {
		restore_mtd_names();
		return -ENOMEM;
	}
	if (!proc_create_data("board_type", 0444, NULL, &param_ops, &board_type) ||
	    !proc_create_data("uboot_rev", 0444, NULL, &param_ops, &uboot_rev) ||
	    !proc_create("nvram", 0644, NULL, &nvram_ops))
		goto fail;
	rmc_dir = proc_mkdir("rmc", NULL);
	if (!rmc_dir || !proc_create("test", 0200, rmc_dir, &rmc_ops))
		goto fail;
	return 0;
fail:
	remove_proc_subtree("rmc", NULL);
	remove_proc_entry("nvram", NULL);
	remove_proc_entry("uboot_rev", NULL);
	remove_proc_entry("board_type", NULL);
	vfree(nvram_buf);
	restore_mtd_names();
	return -ENOMEM;
}

static void __exit nvrsim_exit(void)
{
	remove_proc_subtree("rmc", NULL);
	remove_proc_entry("nvram", NULL);
	remove_proc_entry("uboot_rev", NULL);
	remove_proc_entry("board_type", NULL);
	vfree(nvram_buf);
	restore_mtd_names();
}

module_init(nvrsim_init);
module_exit(nvrsim_exit);
MODULE_DESCRIPTION("Recorder /proc entries for the system-test VM");
MODULE_LICENSE("GPL");

// SPDX-License-Identifier: GPL-2.0
/*
 * A stand-in for the Raspberry Pi kernel's /dev/gpiomem, for the emulated board's tests: a
 * character device whose mmap ignores the offset and maps the one page of the GPIO block.
 * Nothing else: no read, no write, no ioctl.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>

static unsigned long base = 0x3f200000; /* BCM2836 GPIO block */
module_param(base, ulong, 0444);
MODULE_PARM_DESC(base, "physical address of the GPIO block");

static int gpiomem_mmap(struct file *file, struct vm_area_struct *vma)
{
	if (vma->vm_end - vma->vm_start > PAGE_SIZE)
		return -EINVAL;
	vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
	return io_remap_pfn_range(vma, vma->vm_start, base >> PAGE_SHIFT,
				  vma->vm_end - vma->vm_start, vma->vm_page_prot);
}

static const struct file_operations gpiomem_fops = {
	.owner = THIS_MODULE,
	.mmap = gpiomem_mmap,
};

static struct miscdevice gpiomem_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "gpiomem",
	.fops = &gpiomem_fops,
	.mode = 0660,
};

module_misc_device(gpiomem_device);

MODULE_DESCRIPTION("Test stand-in for /dev/gpiomem");
MODULE_LICENSE("GPL");
